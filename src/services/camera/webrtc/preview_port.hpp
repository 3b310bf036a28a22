// The loopback UDP port on which the camera pipeline mirrors its RTP output for the browser preview.
#pragma once

#include <cstdint>

namespace brix::camera::webrtc {

// ZUB_CAMERA_WEBRTC_RTP_PORT (trimmed, optional '+'); 5800 when unset, not a number, 0 or above 65535.
std::uint16_t webrtc_preview_port();

}  // namespace brix::camera::webrtc
