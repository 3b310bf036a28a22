// GET /api/system/services and POST /api/system/services/{name}/restart: the server's own
// service, for administrators. A refused name counts against the client in the failure limiter.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/services (administrators)
http::Response list_system_services(const http::Request& request, const SystemRoutes& routes);

// POST /api/system/services/{name}/restart (administrators)
http::Response restart_system_service(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
