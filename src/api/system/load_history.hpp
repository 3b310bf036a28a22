// GET /api/system/load-history: the sampler's ring, oldest first.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/load-history
http::Response get_load_history(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
