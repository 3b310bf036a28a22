#include "api/auth/session.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "api/auth/session_claims.hpp"
#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/account_failure_budget.hpp"
#include "auth/attempt_limits.hpp"
#include "auth/attempt_reservation.hpp"
#include "auth/claims.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/login_check.hpp"
#include "auth/password_change.hpp"
#include "auth/password_checks.hpp"
#include "auth/password_hash.hpp"
#include "auth/password_policy.hpp"
#include "auth/request_identity.hpp"
#include "auth/session_cookie.hpp"
#include "auth/session_token.hpp"
#include "auth/totp.hpp"
#include "db/database.hpp"
#include "db/user_store.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "middleware/browser_origin.hpp"
#include "middleware/credentials.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"

namespace brix::api {
namespace {

struct LoginRequest {
    std::string username;
    std::string password;
    std::optional<std::string> totp_code;
};
BOOST_DESCRIBE_STRUCT(LoginRequest, (), (username, password, totp_code))

struct ChangePasswordRequest {
    std::string old_password;
    std::string new_password;
};
BOOST_DESCRIBE_STRUCT(ChangePasswordRequest, (), (old_password, new_password))

constexpr std::size_t kMaxSignInUsernameBytes = 255;
constexpr std::size_t kMaxPasswordBytes = 1000;
constexpr std::string_view kLoginLockedText = "Too many login attempts. Please try again later.";
// A sign-in that found every password check busy comes back this soon: a check takes a
// quarter second.
constexpr std::string_view kChecksBusyRetryAfterSecs = "1";

// What a sign-in carries from its handler to the end of its password check.
struct SignIn {
    LoginRequest body;
    std::string address;
    auth::SessionMode mode;
    // Counts as a failure until settled or dropped; the answer's work takes it (see login).
    std::optional<auth::AttemptReservation> attempt;
    auth::LoginCheck check;  // its password_matches written once checked, read by the answer after it
};

boost::json::value json_text(std::string_view text) {
    return boost::json::value(boost::json::string_view(text.data(), text.size()));
}

// Both keys give the numbers, whichever of them is locked.
http::Response login_locked(auth::FailureLimiter& limiter, const auth::LoginKeys& keys) {
    const auto retry_after = std::max(limiter.retry_after_secs(keys.address), limiter.retry_after_secs(keys.user));
    const auto address_left = limiter.attempts_remaining(keys.address);
    const auto user_left = limiter.attempts_remaining(keys.user);
    std::uint32_t attempts = 0;
    if (address_left && user_left) {
        attempts = std::min(*address_left, *user_left);
    } else if (address_left || user_left) {
        attempts = address_left ? *address_left : *user_left;
    }
    return auth::too_many_attempts(kLoginLockedText, retry_after, attempts);
}

// Nothing was counted: the same sign-in may come back in a moment.
http::Response password_checks_busy() {
    auto response = http::Response::json(
        503, json::sorted_object({{"error", "Too many sign-ins at once. Please try again shortly."}}));
    response.headers().set("Retry-After", std::string(kChecksBusyRetryAfterSecs));
    return response;
}

// Throws the refusal unless the code is that of the user's authenticator now and no code of its
// step (or a later one) was accepted before: each code signs in once. A wrong code is a guess
// like a wrong password.
void check_second_factor(const AuthRoutes& routes, const auth::LoginUser& user, const std::optional<std::string>& code,
                         auth::AttemptReservation& attempt) {
    const auto wrong_code = [&] {
        attempt.failed();
        routes.account_failures.record_failure(user.username);
        return AppError::unauthorized("Invalid TOTP code");
    };
    const auto given = code ? text::trim(*code) : std::string_view{};
    if (given.empty()) throw AppError::unauthorized("totp_required");
    auto secret = auth::base32_decode(*user.totp_secret);
    if (!secret) throw AppError::internal("stored totp secret invalid");
    const auto totp = auth::Totp::build(std::move(*secret), user.username);
    if (!totp) throw AppError::internal("totp validator init failed");
    const auto step = totp->matching_step(given, routes.clock.system_now());
    if (!step) throw wrong_code();
    const auto accepted = db::accept_totp_step(routes.database, user.id, *user.totp_secret, *step);
    if (!accepted) throw AppError::database(accepted.error());
    if (!*accepted) throw wrong_code();
}

auth::RequestOrigin request_origin(const http::Request& request) {
    if (!request.headers.has("Origin")) return auth::RequestOrigin::kNone;
    return middleware::has_other_origin(request) ? auth::RequestOrigin::kOther : auth::RequestOrigin::kOwn;
}

auth::SessionMode session_mode_of(const http::Request& request) {
    return auth::session_mode({
        .session_mode = request.headers.get("X-Zub-Session-Mode"),
        .has_sec_fetch_site = request.headers.has("Sec-Fetch-Site"),
        .has_sec_fetch_mode = request.headers.has("Sec-Fetch-Mode"),
        .origin = request_origin(request),
    });
}

// The body of a bearer-mode login, members in their fixed order.
boost::json::value login_response(const std::string& token, const auth::Claims& claims) {
    boost::json::object object;
    object["token"] = token;
    object["role"] = claims.role;
    object["username"] = claims.username;
    object["must_change_password"] = claims.must_change_password;
    return object;
}

// The rest of a sign-in once its password is checked, on the request pool.
http::Response finish_login(const SignIn& sign_in, auth::AttemptReservation& attempt, const AuthRoutes& routes) {
    const auto& check = sign_in.check;
    const std::string& address = sign_in.address;
    if (!check.user || !check.password_matches) {
        routes.app_log.log("warn", "auth",
                           "Failed login attempt for '" + text::sanitize_for_log(sign_in.body.username) + "' from " +
                               text::sanitize_for_log(address));
        attempt.failed();
        if (check.user) routes.account_failures.record_failure(check.user->username);
        throw AppError::unauthorized("Invalid credentials");
    }
    const auto& user = *check.user;
    if (user.totp_secret) check_second_factor(routes, user, sign_in.body.totp_code, attempt);

    attempt.succeeded();
    routes.account_failures.record_success(user.username, address);
    const auto claims =
        session_claims(user.id, user.username, user.role, user.token_version, !user.password_changed, routes.clock);
    const auto token = auth::encode_claims(claims, routes.jwt_secret);
    if (!token) throw AppError::internal("Failed to generate token");

    routes.app_log.log(
        "info", "auth",
        "User '" + text::sanitize_for_log(user.username) + "' logged in from " + text::sanitize_for_log(address));
    audit::record(routes.database, user.username, "auth.login", std::nullopt, address, routes.clock);

    auto response = sign_in.mode == auth::SessionMode::kCookie
                        ? http::Response::json(200, json::sorted_object({
                                                        {"must_change_password", claims.must_change_password},
                                                        {"role", json_text(claims.role)},
                                                        {"status", "ok"},
                                                        {"username", json_text(claims.username)},
                                                    }))
                        : http::Response::json(200, login_response(*token, claims));
    response.headers().add("Set-Cookie", auth::session_cookie(*token));
    return response;
}

}  // namespace

http::Response login(const http::Request& request, const AuthRoutes& routes) {
    auto body = http::read_json_record<LoginRequest>(request);
    if (!body) return std::move(body.error());
    const std::string& address = request.peer;
    const auto keys = auth::login_keys(address, body->username);

    // The limiters come before any other check, so a locked client costs no hashing.
    auto& limiter = routes.password_failures;
    if (limiter.is_rate_limited(keys.address) || limiter.is_rate_limited(keys.user)) return login_locked(limiter, keys);
    if (body->username.empty() || body->username.size() > kMaxSignInUsernameBytes || body->password.empty() ||
        body->password.size() > kMaxPasswordBytes) {
        throw AppError::bad_request("Invalid credentials");
    }
    const bool trusted = routes.trusted_networks.contains(address);
    if (const auto wait = routes.account_failures.refusal(body->username, address, trusted))
        return auth::too_many_attempts(kLoginLockedText, *wait, 0);

    // Counted as a failure before the hash is checked: however many attempts run at once, at
    // most the limiter's threshold of them are checked.
    auto attempt = auth::AttemptReservation::take(limiter, {keys.address, keys.user});
    if (!attempt) return login_locked(limiter, keys);
    // The name is only claimed until checked: its known addresses go first, but an attacker
    // naming the account from elsewhere queues behind everyone.
    const bool first_in_line = trusted || routes.account_failures.known_address(body->username, address);
    auto candidate = auth::find_login(routes.database, body->username);

    // The check runs on a thread of the password checks, and the answer is made on the pool once
    // it is done: no request thread waits for a place or a hash.
    auto sign_in = std::make_shared<SignIn>(SignIn{.body = std::move(*body),
                                                   .address = address,
                                                   .mode = session_mode_of(request),
                                                   .attempt = std::move(attempt),
                                                   .check = {.user = std::move(candidate.user)}});
    auto hash = std::make_shared<const std::string>(std::move(candidate.password_hash));
    return http::Response::later([sign_in, routes, first_in_line, hash](http::Completion done) {
        routes.password_checks.reserve(first_in_line, [sign_in, routes, hash, done = std::move(done)](
                                                          std::optional<auth::PasswordChecks::Place> place) mutable {
            // Refused before any check: the reservation counts nothing and ends with the work, before
            // the client reads the answer, not when the queue lets go of this callback.
            if (!place) {
                return std::move(done)([sign_in] {
                    sign_in->attempt.reset();
                    return password_checks_busy();
                });
            }
            std::move(*place).run(
                // By value: a check that outlasts its answer holds nothing of the server.
                [password = sign_in->body.password, hash = *hash] { return auth::verify_password(password, hash); },
                [sign_in, routes, done = std::move(done)](std::optional<bool> matches) mutable {
                    std::move(done)([sign_in, routes, matches] {
                        // The reservation ends with this work, before the client reads the
                        // answer: one that settles nothing (a missing second factor, a check
                        // that ran past its time) is dropped here, not whenever the last copy
                        // of the sign-in goes.
                        auto reservation = std::move(*sign_in->attempt);
                        sign_in->attempt.reset();
                        if (!matches) return password_checks_busy();
                        sign_in->check.password_matches = *matches;
                        return finish_login(*sign_in, reservation, routes);
                    });
                });
        });
    });
}

http::Response change_password(const http::Request& request, const AuthRoutes& routes) {
    auto body = http::read_json_record<ChangePasswordRequest>(request);
    if (!body) return std::move(body.error());
    const auto claims = auth::require_session(request);
    const std::string& address = request.peer;
    // The address, not the account: guesses against several accounts from one client add up.
    const std::string key = auth::password_attempts_key(request);

    auto& limiter = routes.password_failures;
    if (limiter.is_rate_limited(key)) return auth::too_many_password_attempts(limiter, key);
    if (auto acceptable = auth::password_policy(body->new_password); !acceptable) {
        throw AppError::bad_request(acceptable.error());
    }
    const auto new_hash = auth::hash_password(body->new_password);
    if (!new_hash) throw AppError::from_bcrypt(new_hash.error());

    auto attempt = auth::AttemptReservation::take(limiter, {key});
    if (!attempt) return auth::too_many_password_attempts(limiter, key);
    const auto outcome = auth::apply_password_change(routes.database, claims.sub, body->old_password, *new_hash);
    if (!outcome) throw AppError::database(outcome.error());
    if (*outcome == auth::PasswordChangeOutcome::kIncorrect) {
        attempt->failed();
        throw AppError::unauthorized("Current password is incorrect");
    }

    attempt->succeeded();
    routes.sessions.ended_with_change(claims.sub);
    routes.app_log.log("info", "auth",
                       "Password changed for '" + text::sanitize_for_log(claims.username) + "' from " +
                           text::sanitize_for_log(address));
    audit::record(routes.database, claims.username, "auth.password-change", std::nullopt, address, routes.clock);
    // Every session of the user has just ended, this one included.
    auto response = http::Response::json(200, json::sorted_object({{"status", "ok"}}));
    response.headers().add("Set-Cookie", auth::session_removal_cookie());
    return response;
}

http::Response logout(const http::Request& request, const AuthRoutes& routes) {
    const auto claims = auth::require_session(request);
    const std::string& address = request.peer;
    // Raising the version revokes every token of the user at once; a user who is gone (or a
    // trusted-network viewer, who never had a row) changes nothing and still signs out.
    if (auto ended = routes.sessions.end_sessions_of(claims.sub); !ended) throw AppError::database(ended.error());
    routes.app_log.log(
        "info", "auth",
        "User '" + text::sanitize_for_log(claims.username) + "' logged out from " + text::sanitize_for_log(address));
    audit::record(routes.database, claims.username, "auth.logout", std::nullopt, address, routes.clock);
    auto response = http::Response::empty(204);
    response.headers().add("Set-Cookie", auth::session_removal_cookie());
    return response;
}

http::Response refresh(const http::Request& request, const AuthRoutes& routes) {
    const auto claims = auth::require_session(request);
    // The gate's trusted-network identity belongs to no user: a token minted for it would be
    // refused on every later request and would stop the gate from admitting the peer as a viewer.
    if (claims.sub == auth::kTrustedNetworkSubject) throw AppError::unauthorized("Invalid token");
    if (claims.must_change_password) throw AppError::forbidden("Password rotation required before refresh");

    const auto fresh =
        session_claims(claims.sub, claims.username, claims.role, claims.token_version, false, routes.clock);
    const auto token = auth::encode_claims(fresh, routes.jwt_secret);
    if (!token) throw AppError::internal("Failed to mint refreshed token");

    std::vector<json::Member> members{
        {"must_change_password", false},
        {"role", json_text(fresh.role)},
        {"username", json_text(fresh.username)},
    };
    // A client that sent its token in the bearer header gets the new one in the body too.
    if (middleware::bearer_token(request.headers)) {
        members.emplace_back("token", json_text(*token));
    } else {
        members.emplace_back("status", "ok");
    }
    auto response = http::Response::json(200, json::sorted_object(std::move(members)));
    response.headers().add("Set-Cookie", auth::session_cookie(*token));
    return response;
}

}  // namespace brix::api
