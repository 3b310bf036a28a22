// The camera pipeline controls: start, stop, restart, the supervisor counter reset and the HLS
// cleanup, with the codec correction of an RTSP camera in passthrough (camera::rtsp_codec) that
// start and restart apply first. Every route needs the admin role.
#pragma once

#include <optional>
#include <string>

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "services/camera/camera_config.hpp"

namespace brix::api {

// POST /api/camera/start
http::Response start_camera(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/restart
http::Response restart_camera(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/stop
http::Response stop_camera(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/reset-restart-count
http::Response reset_restart_count(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/hls-cleanup
http::Response hls_cleanup(const http::Request& request, const CameraRoutes& routes);

// The stored configuration, corrected for the host; a database fault throws an internal error.
camera::CameraConfig load_stored_camera_config(const CameraRoutes& routes);

}  // namespace brix::api
