/*
 * Fills the claims of a session token from the identity it is given and derives the expiry from
 * the passed clock, stored as a Unix time in seconds.
 */
#include "api/auth/session_claims.hpp"

#include "auth/session_token.hpp"

namespace brix::api {

auth::Claims session_claims(const std::string& sub, const std::string& username, const std::string& role,
                            std::int64_t token_version, bool must_change_password, const Clock& clock) {
    return {.sub = sub,
            .username = username,
            .role = role,
            .exp = unix_seconds(auth::token_expiry(clock.system_now())),
            .token_version = token_version,
            .must_change_password = must_change_password};
}

}  // namespace brix::api
