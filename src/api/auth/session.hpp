// The session routes: sign-in, password change, sign-out and refresh. Each handler runs on the
// blocking pool and may block (bcrypt, the shared database connection).
#pragma once

#include "api/auth/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/auth/login (public).
http::Response login(const http::Request& request, const AuthRoutes& routes);
// PUT /api/auth/password.
http::Response change_password(const http::Request& request, const AuthRoutes& routes);
// POST /api/auth/logout.
http::Response logout(const http::Request& request, const AuthRoutes& routes);
// POST /api/auth/refresh.
http::Response refresh(const http::Request& request, const AuthRoutes& routes);

}  // namespace brix::api
