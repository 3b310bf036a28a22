/*
 * Maps the protocol text to an output kind and the kind to its traits, both through one constant
 * table whose row index is the enum's value.
 */
#include "services/camera/output_kind.hpp"

#include <array>

namespace brix::camera {
namespace {

// In the enum's order.
constexpr std::array<OutputTraits, 3> kTraits{{
    {.name = "udp", .needs_destination = true, .carries_fec = true, .has_sdp = true, .is_rtp = true},
    {.name = "srt", .needs_destination = false, .carries_fec = false, .has_sdp = false, .is_rtp = false},
    {.name = "rtsp", .needs_destination = false, .carries_fec = false, .has_sdp = false, .is_rtp = false},
}};

}  // namespace

std::optional<OutputKind> parse_output_kind(std::string_view protocol) {
    for (std::size_t i = 0; i < kTraits.size(); ++i) {
        // "rtsp" matches at index 2, which is kRtsp; a new kind needs its row at the same
        // position.
        if (kTraits[i].name == protocol) return static_cast<OutputKind>(i);
    }
    return std::nullopt;
}

const OutputTraits& output_traits(OutputKind kind) {
    return kTraits[static_cast<std::size_t>(kind)];
}

OutputKind output_kind(const CameraConfig& config) {
    return parse_output_kind(config.protocol).value_or(OutputKind::kUdp);
}

}  // namespace brix::camera
