// The session routes: sign-in, password change, sign-out and refresh. Each handler runs on the
// blocking pool and may block (bcrypt, the shared database connection).
#pragma once

#include "app.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/auth/login (public).
http::Response login(http::Request& request, const AppState& state);
// PUT /api/auth/password.
http::Response change_password(http::Request& request, const AppState& state);
// POST /api/auth/logout.
http::Response logout(http::Request& request, const AppState& state);
// POST /api/auth/refresh.
http::Response refresh(http::Request& request, const AppState& state);

}  // namespace brix::api
