// GET /api/system/power-status: under-voltage and throttling, boot-card wear and identity.
// No role check: every caller the gate admits may look.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/power-status
http::Response get_power_status(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
