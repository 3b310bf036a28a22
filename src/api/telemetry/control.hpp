// The telemetry routes that read and change the link configuration and start or stop the link.
// The configuration is open to every session the request gate admits; every change needs an
// administrator and writes one application-log line on success.
#pragma once

#include "api/telemetry/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/telemetry/config
http::Response get_telemetry_config(const http::Request& request, const TelemetryRoutes& routes);
// PUT /api/telemetry/config: stores the checked record, then starts the link from it (and the
// stored endpoints) or stops it, as its `enabled` says.
http::Response update_telemetry_config(const http::Request& request, const TelemetryRoutes& routes);
// POST /api/telemetry/start: from the stored configuration, whatever its `enabled` says.
http::Response start_telemetry(const http::Request& request, const TelemetryRoutes& routes);
// POST /api/telemetry/stop
http::Response stop_telemetry(const http::Request& request, const TelemetryRoutes& routes);

}  // namespace brix::api
