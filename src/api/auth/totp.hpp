// Two-factor authentication of the caller's own account: whether it is on, a fresh secret with
// the otpauth URL for an authenticator app, turning it on with a code from that secret, and
// turning it off with the account's password. No route checks the role; each acts only on the
// account the caller's claims name.
#pragma once

#include "api/auth/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/auth/totp/status
http::Response totp_status(const http::Request& request, const AuthRoutes& routes);
// POST /api/auth/totp/setup
http::Response totp_setup(const http::Request& request, const AuthRoutes& routes);
// POST /api/auth/totp/enable; the code is checked against the routes' clock.
http::Response totp_enable(const http::Request& request, const AuthRoutes& routes);
// POST /api/auth/totp/disable
http::Response totp_disable(const http::Request& request, const AuthRoutes& routes);

}  // namespace brix::api
