// POST /api/camera/rtsp-probe: one bounded try of an RTSP camera before the operator saves it
// (camera::run_rtsp_probe). The answer says whether the camera streamed, what it announced (codec,
// picture size), how long it took and, for a failure or the time limit, a reason with an operator
// hint. Administrators only; failed probes count against the caller's address in the failure
// limiter. No credential of the URL reaches the answer or the application log.
#pragma once

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/camera/rtsp-probe
http::Response probe_rtsp(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
