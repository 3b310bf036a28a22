// GET, POST /api/system/ssh-keys and DELETE /api/system/ssh-keys/{fingerprint}: the keys that may
// log in as the zub user, for administrators.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/system/ssh-keys (admin)
http::Response list_ssh_keys(const http::Request& request, const SystemRoutes& routes);

// POST /api/system/ssh-keys (admin)
http::Response add_ssh_key(const http::Request& request, const SystemRoutes& routes);

// DELETE /api/system/ssh-keys/{fingerprint} (admin)
http::Response remove_ssh_key(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
