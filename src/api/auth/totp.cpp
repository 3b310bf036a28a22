#include "api/auth/totp.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "api/auth/session_claims.hpp"
#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/attempt_limits.hpp"
#include "auth/attempt_reservation.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/password_hash.hpp"
#include "auth/request_identity.hpp"
#include "auth/session_cookie.hpp"
#include "auth/session_ends.hpp"
#include "auth/session_token.hpp"
#include "auth/totp.hpp"
#include "crypto/random.hpp"
#include "db/database.hpp"
#include "db/user_store.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "middleware/credentials.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"

namespace brix::api {

namespace {

struct TotpEnableRequest {
    std::string secret_b32;
    std::string code;
};
BOOST_DESCRIBE_STRUCT(TotpEnableRequest, (), (secret_b32, code))

struct TotpDisableRequest {
    std::string password;
};
BOOST_DESCRIBE_STRUCT(TotpDisableRequest, (), (password))

constexpr std::size_t kSecretBytes = 20;
constexpr std::size_t kMinSecretTextBytes = 16;
constexpr std::size_t kMaxSecretTextBytes = 64;

bool is_secret_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '=';
}

// A change of the second factor ended every session of the user, the caller's included: its
// other sockets close, and the caller goes on with a fresh token at the new version (in the body
// too when it sent its token in the bearer header) and cookie, as a sign-in would give it.
http::Response with_fresh_session(const http::Request& request, const AuthRoutes& routes, const auth::Claims& caller,
                                  std::int64_t token_version, std::string_view status) {
    routes.sessions.ended_with_change(caller.sub);
    const auto fresh = session_claims(caller.sub, caller.username, caller.role, token_version,
                                      caller.must_change_password, routes.clock);
    const auto token = auth::encode_claims(fresh, routes.jwt_secret);
    if (!token) throw AppError::internal("Failed to generate token");
    std::vector<json::Member> members{{"status", boost::json::value(boost::json::string_view(status))}};
    if (middleware::bearer_token(request.headers)) members.emplace_back("token", boost::json::value(*token));
    auto response = http::Response::json(200, json::sorted_object(std::move(members)));
    response.headers().add("Set-Cookie", auth::session_cookie(*token));
    return response;
}

}  // namespace

http::Response totp_status(const http::Request& request, const AuthRoutes& routes) {
    const auto claims = auth::require_session(request);
    // A failed read shows as off: the status view is advisory and reveals nothing of the cause.
    const auto found = db::find_user_by_id(routes.database, claims.sub);
    const bool enabled = found && *found && (*found)->totp_secret;
    return http::Response::json(200, json::sorted_object({{"enabled", enabled}}));
}

http::Response totp_setup(const http::Request& request, const AuthRoutes&) {
    const auto claims = auth::require_session(request);
    // Nothing is stored: the secret lives in the client until it comes back with a code.
    const auto secret = crypto::random_bytes(kSecretBytes);
    const auto totp = auth::Totp::build(secret, claims.username);
    if (!totp) throw AppError::internal("totp ctor failed");
    // A fixed record, not a free-form object: the secret comes first.
    boost::json::object answer;
    answer["secret_b32"] = auth::base32_encode(secret);
    answer["otpauth_url"] = totp->url();
    return http::Response::json(200, answer);
}

http::Response totp_enable(const http::Request& request, const AuthRoutes& routes) {
    auto body = http::read_json_record<TotpEnableRequest>(request);
    if (!body) return std::move(body.error());
    const auto claims = auth::require_session(request);

    const auto& secret_text = body->secret_b32;
    if (secret_text.size() < kMinSecretTextBytes || secret_text.size() > kMaxSecretTextBytes ||
        !std::ranges::all_of(secret_text, is_secret_char))
        throw AppError::bad_request("invalid secret format");
    auto secret = auth::base32_decode(secret_text);
    if (!secret) throw AppError::bad_request("invalid secret");
    const auto totp = auth::Totp::build(std::move(*secret), claims.username);
    if (!totp) throw AppError::bad_request("invalid secret");
    const auto step = totp->matching_step(text::trim(body->code), routes.clock.system_now());
    if (!step)
        throw AppError::bad_request(
            "code didn't match \xE2\x80\x94 re-scan the QR or check your authenticator's clock");

    // Stored as sent, so login decodes exactly the text the authenticator was set up with; the
    // code that proved it is spent.
    const auto enabled = db::enable_totp(routes.database, claims.sub, secret_text, *step);
    if (!enabled) throw AppError::internal("totp persist failed: " + enabled.error());
    // A caller without an account row (a trusted-network viewer) has nothing to protect; telling
    // it success would log and audit a change that never happened.
    if (!*enabled) throw AppError::unauthorized("user gone");

    routes.app_log.log("info", "auth", fmt::format("2FA enabled for '{}'", text::sanitize_for_log(claims.username)));
    audit::record(routes.database, claims.username, "auth.totp.enable", std::nullopt, request.peer, routes.clock);
    return with_fresh_session(request, routes, claims, **enabled, "enabled");
}

http::Response totp_disable(const http::Request& request, const AuthRoutes& routes) {
    auto body = http::read_json_record<TotpDisableRequest>(request);
    if (!body) return std::move(body.error());
    const auto claims = auth::require_session(request);
    const auto key = auth::password_attempts_key(request);
    auto& limiter = routes.password_failures;
    if (limiter.is_rate_limited(key)) return auth::too_many_password_attempts(limiter, key);

    auto attempt = auth::AttemptReservation::take(limiter, {key});
    if (!attempt) return auth::too_many_password_attempts(limiter, key);
    // Read and checked holding no lock; the secret is cleared only over the hash checked, so a
    // password change or a deletion in between wins.
    const auto found = db::find_user_by_id(routes.database, claims.sub);
    if (!found || !*found) throw AppError::unauthorized("user gone");
    const std::string& hash = (*found)->password_hash;
    if (!auth::verify_password(body->password, hash)) {
        attempt->failed();
        throw AppError::unauthorized("password mismatch");
    }
    const auto cleared = db::disable_totp(routes.database, claims.sub, hash);
    if (!cleared) throw AppError::internal("totp clear failed: " + cleared.error());
    if (!*cleared) {
        // The row changed after it was read: answered as if the change had come first.
        const auto now = db::find_user_by_id(routes.database, claims.sub);
        if (!now || !*now) throw AppError::unauthorized("user gone");
        attempt->failed();
        throw AppError::unauthorized("password mismatch");
    }
    attempt->succeeded();

    routes.app_log.log("info", "auth", fmt::format("2FA disabled for '{}'", text::sanitize_for_log(claims.username)));
    audit::record(routes.database, claims.username, "auth.totp.disable", std::nullopt, request.peer, routes.clock);
    return with_fresh_session(request, routes, claims, **cleared, "disabled");
}

}  // namespace brix::api
