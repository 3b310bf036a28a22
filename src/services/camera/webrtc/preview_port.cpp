/*
 * Reads the port from the environment, falling back to the default for unusable text.
 */
#include "services/camera/webrtc/preview_port.hpp"

#include "config/env.hpp"
#include "text/strings.hpp"

namespace brix::camera::webrtc {

std::uint16_t webrtc_preview_port() {
    constexpr std::uint16_t kDefault = 5800;
    const auto text = config::env_nonempty("ZUB_CAMERA_WEBRTC_RTP_PORT");
    if (!text) return kDefault;
    const auto value = text::parse_unsigned(*text);
    // The range check precedes the narrowing cast, which would turn 65536 into 0.
    if (!value || *value == 0 || *value > 65535) return kDefault;
    return static_cast<std::uint16_t>(*value);
}

}  // namespace brix::camera::webrtc
