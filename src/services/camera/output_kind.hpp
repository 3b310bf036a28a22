// The kind of the camera's wire output, parsed once from the configuration's `protocol` text,
// and what each kind implies: whether it sends to a destination, whether it can carry forward
// error correction, whether a receiver can be given an SDP file for it, and whether it is RTP
// (whose payloader rule the pipeline keeps in one place). Pure values.
#pragma once

#include <optional>
#include <string_view>

#include "services/camera/camera_config.hpp"

namespace brix::camera {

enum class OutputKind {
    kUdp,   // RTP over UDP to destination_host:destination_port
    kSrt,   // an SRT listener on destination_port
    kRtsp,  // served by an RTSP server: the child-process pipeline discards its wire branch
};

struct OutputTraits {
    std::string_view name;   // the protocol text that selects it
    bool needs_destination;  // sends to destination_host
    bool carries_fec;        // fec_enabled applies
    bool has_sdp;            // GET /api/camera/stream.sdp describes it
    bool is_rtp;             // the wire branch is an RTP payloader, read by receivers that need little slack
};

// The kind the protocol text names exactly; nothing for any other text.
std::optional<OutputKind> parse_output_kind(std::string_view protocol);

const OutputTraits& output_traits(OutputKind kind);

// The configuration's kind. A text that names none is refused by the configuration and start
// checks before any pipeline is built; the pipeline reads it as RTP over UDP.
OutputKind output_kind(const CameraConfig& config);

// Whether the configuration's protocol names a kind with the trait.
inline bool needs_destination(const CameraConfig& config) {
    const auto kind = parse_output_kind(config.protocol);
    return !kind || output_traits(*kind).needs_destination;
}

}  // namespace brix::camera
