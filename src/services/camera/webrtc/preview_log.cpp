/*
 * Looks the log target up on the first call and returns the same logger afterwards.
 */
#include "services/camera/webrtc/preview_log.hpp"

#include "logger/process_log.hpp"

namespace brix::camera::webrtc {

const std::shared_ptr<spdlog::logger>& preview_log() {
    static const auto log = log::target("brix_server::services::webrtc_preview");
    return log;
}

}  // namespace brix::camera::webrtc
