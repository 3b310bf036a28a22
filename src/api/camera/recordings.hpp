// The recordings routes: start and stop a recording by hand, list the recordings with paging and
// a name filter, download one or its thumbnail, delete one, and prune the oldest. Changes and
// downloads need the admin role; listing and thumbnails any session. Every change writes an
// audit row.
#pragma once

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/camera/recordings
http::Response list_recordings(const http::Request& request, const CameraRoutes& routes);
// GET /api/camera/recordings/{filename}
http::Response download_recording(const http::Request& request, const CameraRoutes& routes);
// GET /api/camera/recordings/{filename}/thumbnail
http::Response recording_thumbnail(const http::Request& request, const CameraRoutes& routes);
// DELETE /api/camera/recordings/{filename}
http::Response delete_recording(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/recordings/prune
http::Response prune_recordings(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/recording/start
http::Response start_recording(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/recording/stop
http::Response stop_recording(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
