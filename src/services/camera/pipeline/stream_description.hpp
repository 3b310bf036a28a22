// What a configuration's stream is to whoever receives it: the SDP file a ground-station player
// opens for the RTP/UDP stream, and the size and rate of the source the running pipeline sends.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "services/camera/camera_config.hpp"

namespace brix::camera {

// The SDP text of what the configuration sends over RTP/UDP; with forward error correction on
// (H.264 only), the RED and ULPFEC payloads beside the video's.
std::string build_stream_sdp(const CameraConfig& config, std::uint64_t session_id);

struct SourceFormat {
    std::int32_t width;
    std::int32_t height;
    std::int32_t framerate;
};

// The source a running configuration works with: an RTSP camera in passthrough sends the size
// its source_resolution names (1080p, 720p), every other camera its configured size.
SourceFormat running_source_format(const CameraConfig& active);

}  // namespace brix::camera
