/*
 * Reads what the preview needs from a browser's parsed SDP offer and writes the matching answer.
 * read_offer picks the first video section that can receive, settles the payload type and collects
 * the ICE and DTLS details, or stops at the first missing piece with an error. write_answer takes
 * that RemoteOffer plus the local credentials and emits one media section for each offered one, in
 * the same order. Both rely on sections being numbered from 0 while the table's blocks keep the
 * session part at 0.
 */
#include "services/camera/webrtc/sdp_answer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "services/camera/webrtc/sdp_offer.hpp"
#include "text/hex.hpp"
#include "text/strings.hpp"

namespace brix::camera::webrtc {
namespace {

using Block = std::vector<std::string_view>;

// The value of "a=<name>:" in the block, or the empty text.
std::string_view attribute(const Block& block, std::string_view name) {
    // The first match wins. The length test demands at least one character after the colon, so
    // "a=mid:" is passed over while "a=mid:0" gives "0"; it also keeps the index of the colon
    // within the line. The result is a view into the offer's text and lives no longer than that
    // text.
    for (const auto line : block) {
        if (line.size() > name.size() + 3 && line.starts_with("a=") && line.substr(2, name.size()) == name &&
            line[2 + name.size()] == ':') {
            return text::trim(line.substr(3 + name.size()));
        }
    }
    return {};
}

bool has_flag(const Block& block, std::string_view name) {
    const auto wanted = fmt::format("a={}", name);
    // The whole line must match, so "a=nack-x" is not taken for a flag named "nack".
    return std::any_of(block.begin(), block.end(), [&](std::string_view l) { return l == wanted; });
}

// The attribute from the section, else from the session part.
std::string_view section_or_session(const Block& section, const Block& session, std::string_view name) {
    const auto value = attribute(section, name);
    return value.empty() ? attribute(session, name) : value;
}

// The payload type that carries the codec in the offer's block, if any: for H.264 the format of
// the chosen profile-level-id, else the first usable one.
std::optional<std::uint8_t> payload_type_for(const OfferTable& offer, std::size_t block, std::string_view codec,
                                             std::string_view h264_fmtp) {
    // Any codec name other than "h265" is handled as H.264.
    if (codec == "h265") {
        for (const auto& rtpmap : offer.rtpmaps) {
            if (rtpmap.block == block && is_h265_encoding(rtpmap.encoding)) return rtpmap.payload_type;
        }
        return std::nullopt;
    }
    // Takes the text after the last '=', so profile-level-id has to be the final parameter:
    // "packetization-mode=1;profile-level-id=42E01F" gives "profile-level-id=42e01f". Without any
    // '=', rfind returns npos, adding 1 wraps to 0 and the whole text is used.
    const auto wanted = "profile-level-id=" + text::ascii_lower(h264_fmtp.substr(h264_fmtp.rfind('=') + 1));
    std::optional<std::uint8_t> first;
    std::optional<std::uint8_t> chosen;
    for_each_h264_format(offer, block, [&](std::uint8_t type, std::string_view params) {
        if (!first) first = type;
        if (params.contains(wanted)) chosen = type;
        // True until the wanted profile turns up, false from then on.
        return !chosen;
    });
    return chosen ? chosen : first;
}

// Drops the colons before decoding: "AB:CD" becomes the two bytes 0xAB and 0xCD. Empty input is an
// error too.
std::expected<std::vector<std::uint8_t>, std::string> fingerprint_bytes(std::string_view value) {
    std::string digits;
    for (const auto c : value) {
        if (c != ':') digits += c;
    }
    const auto bytes = text::hex_decode(digits);
    if (!bytes || bytes->empty()) return std::unexpected("the DTLS fingerprint is not hexadecimal");
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<RemoteOffer, std::string> read_offer(const OfferTable& table, std::string_view codec,
                                                   std::string_view h264_fmtp) {
    const auto& blocks = table.blocks;
    // The table must hold at least the session block, since front() on an empty vector is
    // undefined.
    const auto& session = blocks.front();
    RemoteOffer offer;
    const auto group = attribute(session, "group");
    if (const auto tokens = text::split_white_space(group); !tokens.empty() && tokens.front() == "BUNDLE") {
        // "BUNDLE 0 1" leaves the mids "0" and "1"; another kind of group leaves the list empty.
        offer.bundle_mids.assign(tokens.begin() + 1, tokens.end());
    }

    std::optional<std::size_t> video;
    // Sections that are not used are recorded as well, because the answer has to refuse each of
    // them in its place.
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        // Skips "m=", so "m=video 9 UDP/TLS/RTP/SAVPF 96 97" splits into kind, port, protocol and
        // formats. Missing tokens become empty texts.
        const auto tokens = text::split_white_space(block.front().substr(2));
        OfferSection section{.kind = tokens.empty() ? "" : std::string(tokens[0]),
                             .proto = tokens.size() > 2 ? std::string(tokens[2]) : "",
                             .first_format = tokens.size() > 3 ? std::string(tokens[3]) : "",
                             .mid = std::string(attribute(block, "mid"))};
        // The preview only sends, so the browser has to be willing to receive; a section without a
        // direction line counts as willing, which is the SDP default.
        const bool receives = !has_flag(block, "sendonly") && !has_flag(block, "inactive");
        const bool usable = section.kind == "video" && tokens.size() > 1 && tokens[1] != "0" && receives;
        // Read before the push_back below, so the size is the index this section is about to get.
        if (!video && usable) video = offer.sections.size();
        offer.sections.push_back(std::move(section));
    }
    if (!video) return std::unexpected("the offer has no video section that receives");
    offer.video_section = *video;
    // Adding 1 steps over the session block.
    const auto& block = blocks[*video + 1];

    const auto payload_type = payload_type_for(table, *video + 1, codec, h264_fmtp);
    if (!payload_type) return std::unexpected(fmt::format("the video section offers no {} format", codec));
    offer.payload_type = *payload_type;
    // The answer offers a single transport for RTP and RTCP, so a browser that wants them apart
    // cannot be served.
    if (!has_flag(block, "rtcp-mux")) return std::unexpected("the video section does not multiplex RTCP");

    offer.ice_ufrag = section_or_session(block, session, "ice-ufrag");
    offer.ice_pwd = section_or_session(block, session, "ice-pwd");
    if (offer.ice_ufrag.empty() || offer.ice_pwd.empty()) return std::unexpected("the offer has no ICE credentials");

    const auto fingerprint = text::split_white_space(section_or_session(block, session, "fingerprint"));
    // Expects exactly an algorithm and a value, as in "sha-256 AB:CD".
    if (fingerprint.size() != 2) return std::unexpected("the offer has no DTLS fingerprint");
    offer.fingerprint_algorithm = text::ascii_lower(fingerprint[0]);
    auto bytes = fingerprint_bytes(fingerprint[1]);
    if (!bytes) return std::unexpected(bytes.error());
    offer.fingerprint = std::move(*bytes);

    const auto setup = section_or_session(block, session, "setup");
    // Only "passive" changes the flag, making this side the DTLS client. An absent role, "actpass"
    // and "active" keep the value RemoteOffer starts with; anything else is refused.
    if (setup == "passive") {
        offer.remote_is_dtls_client = false;
    } else if (!setup.empty() && setup != "actpass" && setup != "active") {
        return std::unexpected(fmt::format("the DTLS setup role {} is not known", setup));
    }

    for (const auto line : block) {
        // Candidates come from the chosen video section alone and are kept as whole lines, "a="
        // included.
        if (line.starts_with("a=candidate:")) offer.candidates.emplace_back(line);
    }
    return offer;
}

std::string write_answer(const RemoteOffer& offer, const LocalAnswer& local) {
    const auto& video = offer.sections[offer.video_section];
    // Tokens in the group are never empty, so a video section without a mid is never treated as
    // bundled. The group written below names the video alone, as the other sections are refused.
    const bool bundled =
        std::find(offer.bundle_mids.begin(), offer.bundle_mids.end(), video.mid) != offer.bundle_mids.end();
    std::string sdp = fmt::format("v=0\r\no=- {} 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n", local.session_id);
    if (bundled) sdp += fmt::format("a=group:BUNDLE {}\r\n", video.mid);
    sdp += fmt::format("a=msid-semantic: WMS {}\r\n", kStreamId);

    for (std::size_t i = 0; i < offer.sections.size(); ++i) {
        const auto& section = offer.sections[i];
        if (i != offer.video_section) {
            // Port 0 refuses the section. Protocol and first format are echoed because a media
            // line needs both, and the section itself must stay so that the answer lines up with
            // the offer.
            sdp +=
                fmt::format("m={} 0 {} {}\r\nc=IN IP4 0.0.0.0\r\n", section.kind, section.proto, section.first_format);
            if (!section.mid.empty()) sdp += fmt::format("a=mid:{}\r\n", section.mid);
            sdp += "a=inactive\r\n";
            continue;
        }
        const unsigned pt = offer.payload_type;
        sdp += fmt::format("m=video 9 {} {}\r\nc=IN IP4 0.0.0.0\r\n", section.proto, pt);
        sdp += fmt::format("a=ice-ufrag:{}\r\na=ice-pwd:{}\r\n", local.ice_ufrag, local.ice_pwd);
        sdp += fmt::format("a=fingerprint:sha-256 {}\r\n", local.fingerprint_sha256);
        // The roles must be opposite: the side that is the DTLS client is "active", so a remote
        // client makes this side "passive".
        sdp += fmt::format("a=setup:{}\r\n", offer.remote_is_dtls_client ? "passive" : "active");
        if (!section.mid.empty()) sdp += fmt::format("a=mid:{}\r\n", section.mid);
        sdp += "a=sendonly\r\na=rtcp-mux\r\n";
        sdp += fmt::format("a=msid:{} {}\r\n", kStreamId, kTrackId);
        sdp += fmt::format("a=rtpmap:{} {}/90000\r\n", pt, local.codec == "h265" ? "H265" : "H264");
        // These are the messages parse_rtcp understands. A kind added here needs a reader there,
        // or the browser's requests are ignored.
        for (const auto feedback : {"goog-remb", "ccm fir", "nack", "nack pli"}) {
            sdp += fmt::format("a=rtcp-fb:{} {}\r\n", pt, feedback);
        }
        if (!local.fmtp.empty()) sdp += fmt::format("a=fmtp:{} {}\r\n", pt, local.fmtp);
        sdp += fmt::format("a=ssrc:{} cname:{}\r\n", local.ssrc, kStreamId);
        sdp += fmt::format("a=ssrc:{} msid:{} {}\r\n", local.ssrc, kStreamId, kTrackId);
        // Each candidate must already be a full "a=candidate:" line without a line ending, since
        // only the CRLF is added.
        for (const auto& candidate : local.candidates) sdp += candidate + "\r\n";
        // Tells the browser that no further candidates will follow this answer.
        sdp += "a=end-of-candidates\r\n";
    }
    return sdp;
}

}  // namespace brix::camera::webrtc
