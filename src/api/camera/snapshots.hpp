// The snapshots routes: list and download the JPEG stills of the snapshots directory (any
// session), delete one and prune the oldest (admin, with an audit row).
#pragma once

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/camera/snapshots
http::Response list_snapshots(const http::Request& request, const CameraRoutes& routes);
// GET /api/camera/snapshots/{filename}
http::Response download_snapshot(const http::Request& request, const CameraRoutes& routes);
// DELETE /api/camera/snapshots/{filename}
http::Response delete_snapshot(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/snapshots/prune
http::Response prune_snapshots(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
