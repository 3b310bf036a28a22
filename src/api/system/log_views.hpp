// GET /api/system/logs and GET /api/system/audit-log: pages of the application and audit logs,
// newest first, for administrators. The query string is read before the role check, so a
// malformed one is refused the same way for every caller.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/logs (administrators)
http::Response get_app_logs(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/audit-log (administrators)
http::Response get_audit_log(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
