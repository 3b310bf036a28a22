// Who is calling: the identity the request gate stored in the request, for handlers to check.
// Stateless; safe from any thread.
#pragma once

#include <optional>

#include "auth/claims.hpp"
#include "http/request.hpp"

namespace brix::auth {

// The caller's claims as the gate admitted them, or nothing. Only the gate fills them, after its
// revocation check, so a token is never trusted here without that check.
std::optional<Claims> current_claims(const http::Request& request);

// The caller's claims, whatever the role; otherwise throws AppError 401 "Invalid token". For a
// handler that acts on the caller's identity: the gate has already refused a session route's
// request without one, so a handler that only needs the caller to be signed in calls nothing.
Claims require_session(const http::Request& request);

// The caller's claims when the role is exactly "admin"; otherwise throws AppError: 401 "Invalid
// token" without an identity, 403 "Admin access required" for any other role.
Claims require_admin(const http::Request& request);

}  // namespace brix::auth
