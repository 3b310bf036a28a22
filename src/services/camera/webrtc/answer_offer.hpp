// Answering a browser's WebRTC offer for the camera preview: starts the RTP mirror on first
// use, reads the offer once and checks that it can receive the camera's codec, and only then
// loads the preview module (first offer), takes a preview place, opens a session on the offer
// and starts it. The answer is complete (no
// trickle ICE). Called from a request thread; the session then runs on its own thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "services/camera/webrtc/preview_module.hpp"
#include "services/camera/webrtc/preview_registry.hpp"
#include "services/camera/webrtc/rtp_mirror.hpp"

namespace brix::camera::webrtc {

struct SessionDescription {
    std::string type;  // "offer", "answer", ...
    std::string sdp;
};

struct AcceptedOffer {
    SessionDescription answer;
    std::shared_ptr<LivePreview> session;
};

struct OfferRefusal {
    std::string text;  // names the step that failed
    // The offer was sound but cannot be served now: every preview place is taken, or the preview
    // module could not be loaded.
    bool unavailable = false;
};

struct OfferContext {
    RtpMirror& mirror;
    PreviewRegistry& registry;
    // Every port the server itself listens on: the browser's candidates may not name them at one
    // of the device's addresses.
    std::span<const std::uint16_t> server_ports;
    const Clock& clock;
};

// codec: "h264" or "h265"; h264_profile: the camera's encoder profile ("baseline", "main",
// "high").
std::expected<AcceptedOffer, OfferRefusal> answer_offer(const SessionDescription& offer, const OfferContext& context,
                                                        std::string_view codec, std::string_view h264_profile);

}  // namespace brix::camera::webrtc
