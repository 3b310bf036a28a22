// Handler-level tests of the API: the services an auth handler takes (a migrated database with
// its application log, the session secret, the failure limiter) over a temporary directory,
// requests carrying the identity the request gate would have admitted, and readers of what a
// handler left in the application and audit logs. Handlers are called directly, so a test picks
// the caller's claims and address freely.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "api/auth/routes.hpp"
#include "auth/account_failure_budget.hpp"
#include "auth/claims.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/password_checks.hpp"
#include "auth/session_sockets.hpp"
#include "clock/clock.hpp"
#include "config/jwt_secret.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "support/app_fixture.hpp"
#include "support/later_answer.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

auth::Claims claims_for(std::string sub, std::string username, std::string role);
// The identity the gate gives a peer inside a trusted network: no account row behind it.
auth::Claims trusted_viewer_claims();

// A request from the loopback peer 127.0.0.1 (or `peer`); a body is sent as application/json.
struct ApiCall {
    std::string method = "GET";
    std::string path = "/";
    std::optional<auth::Claims> claims = std::nullopt;
    std::optional<std::string> json_body = std::nullopt;
    std::string peer = "127.0.0.1";
};
http::Request api_request(const ApiCall& call);

// Runs a handler and turns a thrown error into its answer, as the application's error layer does.
// A later answer is awaited (its wait, a timer's included, taken as over) and its work run.
http::Response answer(const std::function<http::Response()>& handler);
std::string body_of(const http::Response& response);
boost::json::value json_of(const http::Response& response);
// The `error` text of an error answer; empty when the body is not such an object.
std::string error_of(const http::Response& response);

struct AuditRow {
    std::string actor;
    std::string action;
    std::optional<std::string> target;
    std::optional<std::string> ip;
    bool operator==(const AuditRow&) const = default;
};

// "level message" of every application-log line of the source, oldest first, once the logger
// has written what it queued.
std::vector<std::string> app_log_lines(Database& database, app_log::AppLogger& app_log, std::string_view source);
std::vector<AuditRow> audit_rows(Database& database);

class ApiFixture {
public:
    ApiFixture();

    // The auth family's part, on the given clock (the limiter stays on the real one).
    api::AuthRoutes auth_routes(const Clock& clock = system_clock()) const;
    Database& database() const { return *database_; }
    app_log::AppLogger& app_log() const { return *app_log_; }
    auth::FailureLimiter& password_failures() const { return password_failures_; }
    // "level message" of every application-log line of the source, oldest first.
    std::vector<std::string> app_log_lines(std::string_view source) const;
    std::vector<AuditRow> audit_rows() const;
    // Inserts an account with a placeholder hash that matches no password.
    void add_user(std::string_view id, std::string_view username, std::string_view role) const;

private:
    TempDir dir_;
    std::shared_ptr<Database> database_;
    std::shared_ptr<app_log::AppLogger> app_log_;
    const JwtSecret jwt_secret_{std::string(kTestJwtSecret)};
    mutable auth::FailureLimiter password_failures_{system_clock()};
    mutable auth::SessionSockets session_sockets_;
    mutable auth::AccountFailureBudget account_failures_{system_clock(), *app_log_};
    mutable auth::PasswordChecks password_checks_;
};

}  // namespace brix::test
