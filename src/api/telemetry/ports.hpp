// The telemetry route that lists the serial ports the flight controller may be reached through,
// for the settings form's port choice. Open to every session the request gate admits.
#pragma once

#include "api/telemetry/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/telemetry/ports
http::Response serial_ports(const http::Request& request, const TelemetryRoutes& routes);

}  // namespace brix::api
