// What the preview reads from a browser's SDP offer before it answers: TCP ICE candidates (the
// preview gathers UDP only, so it drops them), whether the offer can receive the camera's codec,
// and which H.264 format parameters the answer's track declares. Pure functions on text; safe
// from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::camera::webrtc {

// The lines of SDP text, split at "\n" with one "\r" before it removed; a last line without
// "\n" counts.
std::vector<std::string_view> sdp_lines(std::string_view sdp);

// A line (without its end) that is an "a=candidate:" line whose transport token is "tcp" (any
// case), after leading white space.
bool is_tcp_candidate(std::string_view line);
std::size_t count_tcp_candidates(std::string_view sdp);
// The text without its TCP candidate lines, each removed with its line end; every other line
// keeps its bytes and its own line end.
std::string drop_tcp_candidates(std::string_view sdp);

// The lower-cased parameter text of the line when it is the "a=fmtp:" line of the payload type.
std::optional<std::string> fmtp_params_for_payload(std::string_view line, std::string_view payload_type);
// The payload types named by "a=rtpmap:" lines for H.264, in order of appearance.
std::vector<std::string> h264_payload_types(std::string_view sdp);
// Whether the format parameters (lower case) declare packetization mode 1.
bool has_packetization_mode_1(std::string_view params);

// "h264": an H.264 format with packetization-mode=1; "h265": an rtpmap naming H265 or HEVC.
// Any other codec: false.
bool offer_has_codec(std::string_view sdp, std::string_view codec);

// The fmtp text of the H.264 track: the offered profile-level-id that fits the camera's
// profile best, or the profile's own when the offer names none.
std::string offer_codec_fmtp(std::string_view sdp, std::string_view h264_profile);

}  // namespace brix::camera::webrtc
