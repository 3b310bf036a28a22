// The RTSP cameras saved through the camera configuration, newest first, for the camera page's
// quick-switch cards. Any session; the URLs' credentials are shown to administrators only.
#pragma once

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/camera/rtsp-sources
http::Response list_rtsp_sources(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
