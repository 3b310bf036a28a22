// The two reports the web interface reads before anyone signs in: the product variant with its
// flags, and whether the device is set up for simulation. Public; any pool thread.
#pragma once

#include "api/setup/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/variant
http::Response get_variant(const http::Request& request, const VariantRoutes& routes);

// GET /api/sim-mode
http::Response get_sim_mode(const http::Request& request, const VariantRoutes& routes);

}  // namespace brix::api
