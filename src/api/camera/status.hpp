// What the camera is doing: the pipeline, the recording, the active codec, the preview mirror's
// counters (status) and a timestamped sample of the throughput gauges (stats). Any session.
#pragma once

#include <string>
#include <string_view>

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/camera/status
http::Response camera_status(const http::Request& request, const CameraRoutes& routes);
// GET /api/camera/stats
http::Response camera_stats(const http::Request& request, const CameraRoutes& routes);

// The URL as the caller may see it: whole for an administrator, masked for any other session
// (the user information is the camera's password).
std::string rtsp_url_for_caller(const http::Request& request, std::string_view url);

}  // namespace brix::api
