// The telemetry route that sets the home marker of the arm statistics, to the vehicle's current
// position or to given coordinates. The marker is the server's own: nothing goes to the flight
// controller. Needs an administrator; works whether or not the link runs.
#pragma once

#include "api/telemetry/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/telemetry/home with {"mode":"here"} or {"lat":..,"lon":..}
http::Response set_home(const http::Request& request, const TelemetryRoutes& routes);

}  // namespace brix::api
