// What the pipeline text takes from the camera service and the device it runs on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/paths.hpp"
#include "services/camera/source/encoder_probe.hpp"

namespace brix::camera {

// Where the camera writes HLS segments and the playlist; ends in "/".
inline std::string hls_directory(const Paths& paths) {
    return paths.at("/var/lib/brix/hls").string() + "/";
}

struct PipelineSite {
    Paths paths;                            // device files, board model, architecture
    std::string hls_dir;                    // where HLS segments go; ends in "/"
    std::filesystem::path recordings_dir;   // a recording file must lie inside it
    std::uint16_t mirror_port = 0;          // loopback port of the browser preview's RTP mirror
    std::uint16_t recording_feed_port = 0;  // loopback port a recording's own pipeline reads
    const EncoderProbe& encoders;
};

}  // namespace brix::camera
