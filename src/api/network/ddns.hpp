// An update of the stored dynamic DNS account on demand. Administrators only; any pool thread.
#pragma once

#include "api/network/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/network/ddns/update: {"result": the redacted answer, "status": "ok"}.
http::Response trigger_ddns_update(const http::Request& request, const NetworkRoutes& routes);

}  // namespace brix::api
