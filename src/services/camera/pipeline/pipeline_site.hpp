// What the pipeline text takes from the camera service and the device it runs on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "services/camera/source/encoder_probe.hpp"

namespace brix::camera {

// Where the camera writes HLS segments and the playlist; ends in "/".
inline std::string hls_directory(const Paths& paths) {
    return paths.at("/var/lib/brix/hls").string() + "/";
}

// How the wire's RTP payloader numbers its stream: one synchronisation source for the service's
// lifetime, and, once a stream has been sent, the sequence number and time stamp the next one
// takes up, so a restarted pipeline goes on with the stream a receiver already follows. Nothing
// set leaves the payloader's own random choice.
struct RtpNumbering {
    std::optional<std::uint32_t> ssrc;
    std::optional<std::uint16_t> next_sequence;
    std::optional<std::uint32_t> next_timestamp;
};

struct PipelineSite {
    Paths paths;                            // device files, board model, architecture
    std::string hls_dir;                    // where HLS segments go; ends in "/"
    std::filesystem::path recordings_dir;   // a recording file must lie inside it
    std::uint16_t mirror_port = 0;          // loopback port of the browser preview's RTP mirror
    std::uint16_t recording_feed_port = 0;  // loopback port a recording's own pipeline reads
    const EncoderProbe& encoders;
    std::uint16_t wire_copy_port = 0;  // loopback port that sees every RTP packet of the wire; 0 for none
    RtpNumbering numbering{};          // of the wire's payloader
};

}  // namespace brix::camera
