// Answering a browser's WebRTC offer for the camera preview: starts the RTP mirror on first
// use, checks that the offer can receive the camera's codec, opens a preview session on the
// offer and starts it. The answer is complete (no trickle ICE). Called from a request thread;
// the session then runs on its own thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "services/camera/webrtc/preview_registry.hpp"
#include "services/camera/webrtc/rtp_mirror.hpp"

namespace brix::camera::webrtc {

class PreviewSession;

struct SessionDescription {
    std::string type;  // "offer", "answer", ...
    std::string sdp;
};

struct AcceptedOffer {
    SessionDescription answer;
    std::shared_ptr<PreviewSession> session;
};

// codec: "h264" or "h265"; h264_profile: the camera's encoder profile ("baseline", "main",
// "high"). The reservation is the session's place in the registry. The error text names the
// step that failed.
std::expected<AcceptedOffer, std::string> answer_offer(const SessionDescription& offer, RtpMirror& mirror,
                                                       PreviewRegistry& registry,
                                                       PreviewRegistry::Reservation reservation, std::string_view codec,
                                                       std::string_view h264_profile, const Clock& clock);

}  // namespace brix::camera::webrtc
