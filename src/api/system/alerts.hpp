// GET /api/system/alerts, GET and DELETE /api/system/alerts/history: the conditions that need
// the operator's attention now, and which came and went. Reading needs no role; clearing the
// history is for administrators and leaves no audit row or log line.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/alerts
http::Response get_alerts(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/alerts/history
http::Response get_alert_history(const http::Request& request, const SystemRoutes& routes);

// DELETE /api/system/alerts/history
http::Response clear_alert_history(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
