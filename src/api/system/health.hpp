// GET /api/health and GET /api/version: public, for any client to see that the server answers
// and which build it runs.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/health (public)
http::Response get_health(const http::Request& request, const SystemRoutes& routes);

// GET /api/version (public)
http::Response get_version(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
