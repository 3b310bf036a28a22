// The VPN configuration: read by every session; changed by administrators, and applied at once.
// Any pool thread; a change waits for its apply (minutes at most for ZeroTier).
#pragma once

#include "api/vpn/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/vpn/config: the stored record, the key masked.
http::Response get_vpn_config(const http::Request& request, const VpnRoutes& routes);

// PUT /api/vpn/config: body VpnConfig; answers whether the overlay came up or is pending.
http::Response update_vpn_config(const http::Request& request, const VpnRoutes& routes);

}  // namespace brix::api
