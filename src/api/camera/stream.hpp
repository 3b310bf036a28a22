// What a client needs to receive the camera's video: the SDP file a ground-station player opens
// for the RTP/UDP stream, and, for administrators, the pipeline text with its secrets hidden.
#pragma once

#include <cstdint>
#include <string>

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "services/camera/camera_config.hpp"

namespace brix::api {

// GET /api/camera/stream.sdp
http::Response stream_sdp(const http::Request& request, const CameraRoutes& routes);
// GET /api/camera/pipeline-string
http::Response pipeline_string(const http::Request& request, const CameraRoutes& routes);

// The SDP text of what the configuration sends over RTP/UDP; with forward error correction on
// (H.264 only), the RED and ULPFEC payloads beside the video's.
std::string build_stream_sdp(const camera::CameraConfig& config, std::uint64_t session_id);

}  // namespace brix::api
