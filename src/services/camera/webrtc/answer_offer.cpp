#include "services/camera/webrtc/answer_offer.hpp"

#include <fmt/format.h>

#include "services/camera/webrtc/preview_log.hpp"
#include "services/camera/webrtc/preview_session.hpp"
#include "services/camera/webrtc/sdp_answer.hpp"
#include "services/camera/webrtc/sdp_offer.hpp"
#include "text/strings.hpp"

namespace brix::camera::webrtc {

std::expected<AcceptedOffer, std::string> answer_offer(const SessionDescription& offer, RtpMirror& mirror,
                                                       PreviewRegistry& registry,
                                                       PreviewRegistry::Reservation reservation, std::string_view codec,
                                                       std::string_view h264_profile, const Clock& clock) {
    if (auto started = mirror.start(); !started) return std::unexpected(started.error());

    std::string sdp = offer.sdp;
    if (const auto tcp = count_tcp_candidates(sdp); tcp > 0) {
        sdp = drop_tcp_candidates(sdp);
        preview_log()->debug("Dropped {} TCP ICE candidate(s) from WebRTC preview offer", tcp);
    }
    if (!offer_has_codec(sdp, codec)) {
        std::string upper(codec);
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return std::unexpected(fmt::format("Browser WebRTC offer does not include {} video support", upper));
    }
    const std::string fmtp = codec == "h265" ? "" : offer_codec_fmtp(sdp, h264_profile);

    if (offer.type != "offer") return std::unexpected("set remote WebRTC offer: the description is not an offer");
    auto remote = read_offer(sdp, codec, fmtp);
    if (!remote) return std::unexpected("set remote WebRTC offer: " + remote.error());

    auto session = PreviewSession::open(clock, mirror, *remote, text::ascii_lower(codec), fmtp);
    if (!session) return std::unexpected(session.error());
    if (auto started = (*session)->start(); !started) return std::unexpected(started.error());
    registry.adopt(std::move(reservation), *session);
    return AcceptedOffer{.answer = {.type = "answer", .sdp = (*session)->answer_sdp()}, .session = *session};
}

}  // namespace brix::camera::webrtc
