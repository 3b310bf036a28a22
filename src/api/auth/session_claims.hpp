// The claims of a new session token, shared by the auth routes that mint one: a sign-in, a
// refresh and a change of the second factor.
#pragma once

#include <cstdint>
#include <string>

#include "auth/claims.hpp"
#include "clock/clock.hpp"

namespace brix::api {

// The claims of a new session token for this identity, valid for a day from now.
auth::Claims session_claims(const std::string& sub, const std::string& username, const std::string& role,
                            std::int64_t token_version, bool must_change_password, const Clock& clock);

}  // namespace brix::api
