/*
 * Looks up the camera routes' process-log target once and shares it.
 */
#include "api/camera/api_log.hpp"

#include "logger/process_log.hpp"

namespace brix::api {

const std::shared_ptr<spdlog::logger>& camera_api_log() {
    static const auto log = log::target("brix_server::api::camera");
    return log;
}

}  // namespace brix::api
