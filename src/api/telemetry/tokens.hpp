// The telemetry route that hands an administrator a short-lived token for the MAVLink
// WebSocket, for clients (browsers) that cannot send a header on the upgrade request.
#pragma once

#include "api/telemetry/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/telemetry/ws-token
http::Response ws_token(const http::Request& request, const TelemetryRoutes& routes);

}  // namespace brix::api
