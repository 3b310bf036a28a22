// GET /api/system/acceleration: which link of the hardware video chain is missing.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/acceleration
http::Response get_acceleration(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
