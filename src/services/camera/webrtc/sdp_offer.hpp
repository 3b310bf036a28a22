// What the preview reads from a browser's SDP offer before it answers: TCP ICE candidates (the
// preview gathers UDP only, so it drops them), whether the offer can receive the camera's codec,
// and which H.264 format parameters the answer's track declares. The offer is read once into an
// OfferTable, so every question after that costs no more than the lines it concerns, whatever
// the offer's size. Pure functions on text; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::camera::webrtc {

// A line (without its end) that is an "a=candidate:" line whose transport token is "tcp" (any
// case), after leading white space.
bool is_tcp_candidate(std::string_view line);
std::size_t count_tcp_candidates(std::string_view sdp);
// The text without its TCP candidate lines, each removed with its line end; every other line
// keeps its bytes and its own line end.
std::string drop_tcp_candidates(std::string_view sdp);

inline constexpr std::uint8_t kMaxPayloadType = 127;

// The offer's lines by block and its formats, read in one pass. The views point into the text
// it was read from, which must outlive it.
struct OfferTable {
    // The trimmed, non-blank lines of the session part (block 0) and of each media section, a
    // section's first line being its "m=" line.
    std::vector<std::vector<std::string_view>> blocks;
    struct Rtpmap {
        std::uint8_t payload_type = 0;
        std::size_t block = 0;
        std::string encoding;  // the rest of the line, lower case: "h264/90000"
    };
    std::vector<Rtpmap> rtpmaps;  // in order
    struct Fmtp {
        std::size_t block = 0;
        std::string params;  // lower case
    };
    // Each payload type's "a=fmtp:" parameters, in order.
    std::array<std::vector<Fmtp>, kMaxPayloadType + 1> fmtps;
};

// Fails when an "a=rtpmap:" or "a=fmtp:" line names a payload type that is not a whole number
// from 0 to 127.
std::expected<OfferTable, std::string> read_offer_table(std::string_view sdp);

// For each H.264 payload type of the offer's rtpmap lines (each once, in order of first
// appearance) and each of its fmtp lines that declares packetization mode 1: visit(payload type,
// parameters), until it returns false. `block` narrows both to the lines of one block.
void for_each_h264_format(const OfferTable& offer, std::optional<std::size_t> block,
                          const std::function<bool(std::uint8_t, std::string_view)>& visit);
// Whether an rtpmap encoding names H.265 (as H265 or HEVC).
bool is_h265_encoding(std::string_view encoding);

// "h264": an H.264 format with packetization-mode=1; "h265": an rtpmap naming H265 or HEVC.
// Any other codec: false.
bool offer_has_codec(const OfferTable& offer, std::string_view codec);

// The fmtp text of the H.264 track: the offered profile-level-id that fits the camera's
// profile best, or the profile's own when the offer names none.
std::string offer_codec_fmtp(const OfferTable& offer, std::string_view h264_profile);

}  // namespace brix::camera::webrtc
