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

}  // namespace brix::api
