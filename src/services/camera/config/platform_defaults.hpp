// The camera configuration corrected for the host it runs on: x86 hosts have no CSI camera
// port, so a CSI camera becomes the usual IP camera there, and only a CSI camera keeps the
// libcamera-specific settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/camera/camera_config.hpp"

namespace brix::camera {

// The factory stream address of a SIYI gimbal camera on its own network.
inline constexpr std::string_view kDefaultRtspUrl = "rtsp://192.168.144.25:8554/main.264";

// arch is the device architecture (platform_arch); none leaves the record as it is.
void apply_platform_defaults(CameraConfig& config, const std::optional<std::string>& arch);

}  // namespace brix::camera
