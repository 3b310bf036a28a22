// The telemetry routes that keep the ground-station endpoints the MAVLink stream is forwarded
// to: the list with each endpoint's live counters (open to every session the request gate
// admits), and the admin-only create, delete, reachability test, probe and enable switch.
// Changes reach a running link only at its next start.
#pragma once

#include "api/telemetry/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/telemetry/endpoints?limit=&offset=
http::Response list_endpoints(const http::Request& request, const TelemetryRoutes& routes);
// POST /api/telemetry/endpoints
http::Response create_endpoint(const http::Request& request, const TelemetryRoutes& routes);
// DELETE /api/telemetry/endpoints/{id}
http::Response delete_endpoint(const http::Request& request, const TelemetryRoutes& routes);
// POST /api/telemetry/endpoints/{id}/test
http::Response test_stored_endpoint(const http::Request& request, const TelemetryRoutes& routes);
// POST /api/telemetry/endpoints/probe
http::Response probe_endpoint(const http::Request& request, const TelemetryRoutes& routes);
// PATCH /api/telemetry/endpoints/{id}/enabled
http::Response set_endpoint_enabled(const http::Request& request, const TelemetryRoutes& routes);

}  // namespace brix::api
