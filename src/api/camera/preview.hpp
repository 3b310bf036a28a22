// The camera's live preview routes: the WebRTC offer that opens a browser preview, and the
// preview paths of an in-process pipeline, which this system's gst-launch-1.0 pipeline does
// not have, so they answer with the reason.
#pragma once

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/camera/webrtc-offer
http::Response webrtc_offer(const http::Request& request, const CameraRoutes& routes);
// GET /api/camera/preview.mjpg
http::Response preview_mjpg(const http::Request& request, const CameraRoutes& routes);
// GET /api/camera/preview.ws
http::Response preview_ws(const http::Request& request, const CameraRoutes& routes);
// GET /api/camera/snapshot.jpg
http::Response snapshot_jpg(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/force-keyframe
http::Response force_keyframe(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
