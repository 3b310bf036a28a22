// The MAVLink WebSocket: an administrator's client (by session, or by the stream token a
// browser puts in the URL) gets the flight controller's raw frames and may send frames back.
#pragma once

#include "api/telemetry/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/telemetry/mavlink.ws
http::Response mavlink_ws(const http::Request& request, const TelemetryRoutes& routes);

}  // namespace brix::api
