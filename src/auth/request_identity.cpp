/*
 * Hands handlers the claims stored in the request. Each check builds on the one before, so a
 * missing identity is refused with 401 before the role is looked at.
 */
#include "auth/request_identity.hpp"

#include "error/app_error.hpp"

namespace brix::auth {

std::optional<Claims> current_claims(const http::Request& request) {
    if (!request.claims) return std::nullopt;
    return *request.claims;
}

Claims require_session(const http::Request& request) {
    auto claims = current_claims(request);
    if (!claims) throw AppError::unauthorized("Invalid token");
    // Moves out of the local copy; the request keeps its claims for later calls.
    return std::move(*claims);
}

Claims require_admin(const http::Request& request) {
    auto claims = require_session(request);
    if (claims.role != "admin") throw AppError::forbidden("Admin access required");
    return claims;
}

}  // namespace brix::auth
