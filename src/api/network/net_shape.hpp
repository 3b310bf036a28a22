// The link-impairment simulator: put a rate cap, delay and loss on the traffic to one
// destination for a while, see what is in force, and take it off. Administrators only; applies
// and clears share one per-client rate limit. Any pool thread.
#pragma once

#include "api/network/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/network/shape
http::Response get_net_shape(const http::Request& request, const NetworkRoutes& routes);

// PUT /api/network/shape: body NetShapeBody.
http::Response apply_net_shape(const http::Request& request, const NetworkRoutes& routes);

// DELETE /api/network/shape
http::Response clear_net_shape(const http::Request& request, const NetworkRoutes& routes);

}  // namespace brix::api
