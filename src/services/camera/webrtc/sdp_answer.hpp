// The SDP side of a preview session: reading what the browser's offer asks for (its ICE
// credentials and candidates, its DTLS fingerprint and role, the video section and payload type
// the track uses) and writing the answer, which accepts that one video section as send-only and
// refuses every other section with port 0. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brix::camera::webrtc {

struct OfferSection {
    std::string kind;   // "video", "audio", "application", ...
    std::string proto;  // "UDP/TLS/RTP/SAVPF", ...
    std::string first_format;
    std::string mid;  // empty when the offer names none
};

// The offer's half of the transport and the section the track is sent on.
struct RemoteOffer {
    std::vector<OfferSection> sections;
    std::vector<std::string> bundle_mids;  // the offer's BUNDLE group, if any
    std::size_t video_section = 0;         // index into sections
    std::uint8_t payload_type = 0;         // of the track's codec in that section
    std::string ice_ufrag;
    std::string ice_pwd;
    std::string fingerprint_algorithm;  // lower case, "sha-256"
    std::vector<std::uint8_t> fingerprint;
    // The browser's DTLS role: true when it takes the client role (setup actpass or active).
    bool remote_is_dtls_client = true;
    std::vector<std::string> candidates;  // "a=candidate:..." lines of the video section
};

struct OfferTable;

// Reads the offer for a track of the codec ("h264" or "h265") whose H.264 format parameters
// are `h264_fmtp` (its profile-level-id picks among the offered H.264 formats). The error
// says what the offer lacks.
std::expected<RemoteOffer, std::string> read_offer(const OfferTable& offer, std::string_view codec,
                                                   std::string_view h264_fmtp);

// Our half of the transport and the track.
struct LocalAnswer {
    std::uint64_t session_id = 0;
    std::string ice_ufrag;
    std::string ice_pwd;
    std::string fingerprint_sha256;       // upper-case hex pairs joined by ':'
    std::vector<std::string> candidates;  // "a=candidate:..." lines
    std::string codec;                    // "h264" or "h265"
    std::string fmtp;                     // empty for H.265
    std::uint32_t ssrc = 0;
};

inline constexpr std::string_view kTrackId = "video";
inline constexpr std::string_view kStreamId = "zub-preview";

std::string write_answer(const RemoteOffer& offer, const LocalAnswer& local);

}  // namespace brix::camera::webrtc
