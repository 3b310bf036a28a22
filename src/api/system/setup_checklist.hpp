// GET /api/system/setup-checklist: the nine set-up steps for every signed-in caller; only an
// administrator's list counts the SSH keys.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/setup-checklist
http::Response get_setup_checklist(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
