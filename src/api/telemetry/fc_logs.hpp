// The flight controller's onboard log list, asked for afresh on each call (it blocks for up to
// about four seconds while the replies come in).
#pragma once

#include "api/telemetry/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/telemetry/fc-logs/refresh
http::Response refresh_fc_logs(const http::Request& request, const TelemetryRoutes& routes);

}  // namespace brix::api
