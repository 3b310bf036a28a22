// What the overlay daemons are doing now. Every session; any pool thread.
#pragma once

#include "api/vpn/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/vpn/status
http::Response get_vpn_status(const http::Request& request, const VpnRoutes& routes);

}  // namespace brix::api
