// The camera route that hands a signed-in caller a short-lived token for the HLS stream.
#pragma once

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/camera/hls-token
http::Response hls_token(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
