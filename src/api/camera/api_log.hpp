// The process-log target of the camera routes.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace brix::api {

const std::shared_ptr<spdlog::logger>& camera_api_log();

}  // namespace brix::api
