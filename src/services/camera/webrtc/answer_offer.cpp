/*
 * Turns a browser's offer into a running session or a refusal, one step after another, each
 * returning early with the text of the step that failed. The SDP is parsed into one table, and the
 * codec check, the choice of format parameters and the final reading all work from it, so they
 * cannot disagree about the offer. Refusals marked unavailable come from the server's own state,
 * the others from the offer or from a step that failed.
 */
#include "services/camera/webrtc/answer_offer.hpp"

#include <fmt/format.h>

#include "services/camera/webrtc/candidate_filter.hpp"
#include "services/camera/webrtc/preview_log.hpp"
#include "services/camera/webrtc/sdp_answer.hpp"
#include "services/camera/webrtc/sdp_offer.hpp"
#include "text/strings.hpp"

namespace brix::camera::webrtc {
namespace {

std::unexpected<OfferRefusal> refused(std::string text) {
    return std::unexpected(OfferRefusal{.text = std::move(text)});
}

}  // namespace

std::expected<AcceptedOffer, OfferRefusal> answer_offer(const SessionDescription& offer, const OfferContext& context,
                                                        std::string_view codec, std::string_view h264_profile) {
    if (auto started = context.mirror.start(); !started) return refused(started.error());

    std::string sdp = offer.sdp;
    // Has to run before the table is read, so that nothing later sees a TCP candidate.
    if (const auto tcp = count_tcp_candidates(sdp); tcp > 0) {
        sdp = drop_tcp_candidates(sdp);
        preview_log()->debug("Dropped {} TCP ICE candidate(s) from WebRTC preview offer", tcp);
    }
    const auto table = read_offer_table(sdp);
    if (!table) return refused("set remote WebRTC offer: " + table.error());
    if (!offer_has_codec(*table, codec)) {
        std::string upper(codec);
        // The detour through unsigned char matters because std::toupper is undefined for negative
        // values.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return refused(fmt::format("Browser WebRTC offer does not include {} video support", upper));
    }
    // The match is exact and in lower case: "H265" would take the H.264 branch.
    const std::string fmtp = codec == "h265" ? "" : offer_codec_fmtp(*table, h264_profile);

    if (offer.type != "offer") return refused("set remote WebRTC offer: the description is not an offer");
    auto remote = read_offer(*table, codec, fmtp);
    if (!remote) return refused("set remote WebRTC offer: " + remote.error());

    // The cause is logged by the loader; the browser learns only that there is no preview here.
    const auto factory = context.registry.factory();
    if (!factory) {
        return std::unexpected(
            OfferRefusal{.text = "WebRTC preview is unavailable on this server", .unavailable = true});
    }
    // Only an offer that can be served costs a place, and the place is taken before the costly
    // part (certificate, gathering).
    auto reservation = context.registry.reserve();
    if (!reservation) return std::unexpected(OfferRefusal{.text = "too many preview sessions", .unavailable = true});
    // Read afresh for each offer, so an interface that came up since the last one is known.
    const auto device = read_device_endpoints(context.server_ports);
    auto session = (*factory)->open(context.clock, context.mirror, *remote, device, text::ascii_lower(codec), fmtp);
    if (!session) return refused(session.error());
    if (auto started = (*session)->start(); !started) return refused(started.error());
    // Adopted only after start() succeeded, so a session that failed to start is not handed to the
    // registry here.
    context.registry.adopt(std::move(*reservation), *session);
    return AcceptedOffer{.answer = {.type = "answer", .sdp = (*session)->answer_sdp()}, .session = *session};
}

}  // namespace brix::camera::webrtc
