// GET /api/system/support-bundle: the device described in one JSON document for a bug report.
// Costly (a dozen helper programs), so each client address may start five a minute.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/support-bundle (admin)
http::Response get_support_bundle(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
