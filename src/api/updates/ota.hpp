// GET /api/ota/status and POST /api/ota/check-now. Handlers run on the blocking pool; a
// check-now lasts as long as the poll it runs, an install included.
#pragma once

#include "api/updates/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/ota/status: any session, viewers included.
http::Response ota_status(const http::Request& request, const UpdatesRoutes& routes);

// POST /api/ota/check-now: administrators; refused with 403 "rate limited" after five failed
// polls from one address within a minute.
http::Response ota_check_now(const http::Request& request, const UpdatesRoutes& routes);

}  // namespace brix::api
