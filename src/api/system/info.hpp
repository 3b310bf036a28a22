// GET /api/system/info: the device's one-shot picture with the backup schedule and power block.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/info
http::Response get_system_info(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
