/*
 * Gives the camera code one shared logger, looked up on first use and kept.
 */
#include "services/camera/camera_log.hpp"

#include "logger/process_log.hpp"

namespace brix::camera {

const std::shared_ptr<spdlog::logger>& camera_log() {
    static const auto log = log::target("brix_server::services::camera");
    return log;
}

}  // namespace brix::camera
