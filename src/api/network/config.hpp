// The network configuration: read by every session, changed by administrators. Saving an
// enabled dynamic DNS account runs one update at once. Any pool thread.
#pragma once

#include "api/network/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/network/config: the stored record, its secrets masked, and the update times.
http::Response get_network_config(const http::Request& request, const NetworkRoutes& routes);

// PUT /api/network/config: body NetworkConfig; 207 when saved but the update that followed failed.
http::Response update_network_config(const http::Request& request, const NetworkRoutes& routes);

}  // namespace brix::api
