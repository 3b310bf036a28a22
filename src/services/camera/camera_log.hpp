// The process-log target of the camera service.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace brix::camera {

const std::shared_ptr<spdlog::logger>& camera_log();

}  // namespace brix::camera
