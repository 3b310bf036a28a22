// Diagnostics of the camera page: a fresh CSI camera listing beside the boot configuration's
// overlays and the boot-time camera probe's state (rescan, admin), a one-second sample of the
// pipeline's throughput gauges (video probe, any session), and the address under which the
// device sees the operator's browser (client address, admin).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/camera/rescan
http::Response camera_rescan(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/video-probe
http::Response video_probe(const http::Request& request, const CameraRoutes& routes);
// GET /api/camera/client-ip
http::Response client_ip(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
