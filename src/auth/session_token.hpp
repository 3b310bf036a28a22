// Session tokens: JWTs in compact form signed with HMAC-SHA-256 (HS256) under the session secret.
// The layout (header text, member order, base64url without padding) is fixed, because clients and
// tokens issued before an upgrade depend on it. Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/claims.hpp"
#include "clock/clock.hpp"
#include "config/jwt_secret.hpp"

namespace brix::auth {

// How long a session lasts, for the token's exp and the cookie's Max-Age.
inline constexpr std::uint64_t kSessionLifetimeSecs = 86400;

// How far the wall clock may be set back while sessions go on: a correction of up to an hour (a
// clock that drifted, or was set to the wrong zone, put right) makes a session's exp lie that
// much further ahead than a lifetime, and still passes.
inline constexpr std::uint64_t kClockCorrectionSecs = 3600;

// The one refusal every defect of a presented token gives; the cause is never told.
inline constexpr std::string_view kInvalidTokenText = "Invalid or expired token";

// What decode_claims checks. The algorithm is always HS256 and exp is always required and
// checked; nbf is never checked.
struct JwtValidation {
    std::uint64_t leeway_secs = 0;
    // How far ahead exp may lie, beyond the leeway: a token carries no issue time, so one whose
    // exp lies further ahead than a whole lifetime was issued in the future, by a clock that was
    // ahead, and would outlive the clock's correction by that much. Nothing for no bound.
    std::optional<std::uint64_t> max_lifetime_secs;
    std::vector<std::string> issuers;    // iss, when present, must be one of these
    std::vector<std::string> audiences;  // aud, when present, must be one of these
};

// The settings every session check uses: 60 s leeway, exp at most one session lifetime and the
// clock correction ahead, issuer "zub", audience "zub-api".
JwtValidation jwt_validation();

// The token text, or why it could not be made (claims texts that are not valid UTF-8).
std::expected<std::string, std::string> encode_claims(const Claims& claims, const JwtSecret& secret);

// The moment a session issued at `issued` ends.
Clock::System token_expiry(Clock::System issued);

// The claims of a well-formed, correctly signed, unexpired token, not issued in the future, with
// acceptable issuer and audience; nothing otherwise. Absent iss and aud read as "zub" and "zub-api".
std::optional<Claims> decode_claims(std::string_view token, const JwtSecret& secret, const JwtValidation& validation,
                                    const Clock& clock = system_clock());

// decode_claims with jwt_validation(); any failure is kInvalidTokenText, which the gate answers
// as 401 with a plain-text body.
std::expected<Claims, std::string> verify_jwt(std::string_view token, const JwtSecret& secret,
                                              const Clock& clock = system_clock());

}  // namespace brix::auth
