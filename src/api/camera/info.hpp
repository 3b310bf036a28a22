// What the camera page needs to offer a camera: the CSI cameras rpicam-hello lists and the one
// the configuration selects, the source format, the boot configuration's overlays and those
// installed, the board and its camera ports, the V4L2 capture devices, the libcamera tuning
// files and whether H.265 can be encoded. Any session; every part falls back to an empty or
// default value, so the route always answers 200.
#pragma once

#include <cstdint>

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "services/camera/camera_config.hpp"

namespace brix::api {

// GET /api/camera/info
http::Response camera_info(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
