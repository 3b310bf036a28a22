// Account management for administrators: listing, creating and deleting the accounts that sign
// in. Every route is for the admin role only, and an administrator can never delete their own
// account, so the one acting always survives.
#pragma once

#include "api/auth/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/auth/users
http::Response list_users(const http::Request& request, const AuthRoutes& routes);
// POST /api/auth/users
http::Response create_user(const http::Request& request, const AuthRoutes& routes);
// DELETE /api/auth/users/{id}
http::Response delete_user(const http::Request& request, const AuthRoutes& routes);

}  // namespace brix::api
