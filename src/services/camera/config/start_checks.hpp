// The value checks a configuration must pass each time the pipeline starts, whatever path it
// took to the database (a row written before the configuration rules existed, or by hand).
// Pure functions without state.
#pragma once

#include <optional>
#include <string>

#include "services/camera/camera_config.hpp"

namespace brix::camera {

// Nothing when the record may run; else the message of the first check it fails. arch is the
// device's declared architecture (platform_arch).
std::optional<std::string> start_config_refusal(const CameraConfig& config, const std::optional<std::string>& arch);

}  // namespace brix::camera
