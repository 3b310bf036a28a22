// The stored camera configuration: read by any session (credentials shown to administrators
// only), replaced by administrators (camera::update_camera_config holds what a change does), and
// reset to the factory configuration.
#pragma once

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/camera/config
http::Response get_camera_config(const http::Request& request, const CameraRoutes& routes);
// PUT /api/camera/config
http::Response update_camera_config(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/reset-defaults
http::Response reset_camera_defaults(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
