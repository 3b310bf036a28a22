// The process-log target of the WebRTC preview.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace brix::camera::webrtc {

const std::shared_ptr<spdlog::logger>& preview_log();

}  // namespace brix::camera::webrtc
