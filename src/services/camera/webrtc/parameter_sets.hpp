// Which codec parameter sets (H.264 SPS and PPS, H.265 VPS, SPS and PPS) one RTP packet of the
// camera's stream carries: a decoder can only start after a complete set. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brix::camera::webrtc {

enum ParameterSet : std::uint8_t {
    kH264Sps = 1 << 0,
    kH264Pps = 1 << 1,
    kH265Vps = 1 << 2,
    kH265Sps = 1 << 3,
    kH265Pps = 1 << 4,
};
using ParameterSetFlags = std::uint8_t;

// "h265" and "hevc" in any case; every other codec text follows the H.264 rules.
bool is_h265_codec(std::string_view codec);

// The payload of an RTP version 2 packet (CSRCs and header extension skipped, padding kept);
// nothing when the datagram is not one.
std::optional<std::span<const std::uint8_t>> rtp_payload(std::span<const std::uint8_t> datagram);

// The parameter sets the packet carries, alone or aggregated (STAP-A, H.265 AP); none for a
// malformed aggregate.
ParameterSetFlags parameter_sets_in(std::span<const std::uint8_t> datagram, bool h265);

// Whether an H.264 packet holds SPS and PPS units and nothing else, alone or in a STAP-A.
bool holds_only_h264_parameter_sets(std::span<const std::uint8_t> datagram);

}  // namespace brix::camera::webrtc
