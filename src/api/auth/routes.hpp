// What the auth route family (sessions, two-factor, accounts) takes from the services. The
// handlers are declared in session.hpp, totp.hpp and users.hpp.
#pragma once

#include "auth/session_ends.hpp"
#include "middleware/trusted_networks.hpp"

namespace brix {
class Clock;
class Database;
class JwtSecret;
namespace auth {
class AccountFailureBudget;
class FailureLimiter;
class PasswordChecks;
}  // namespace auth
namespace app_log {
class AppLogger;
}
}  // namespace brix

namespace brix::api {

struct AuthRoutes {
    Database& database;
    app_log::AppLogger& app_log;
    const JwtSecret& jwt_secret;
    // Failed password checks, per address and per address and account.
    auth::FailureLimiter& password_failures;
    // Wrong passwords per account, from all addresses together.
    auth::AccountFailureBudget& account_failures;
    // Sign-ins' password checks, a few at a time, off the request pool.
    auth::PasswordChecks& password_checks;
    // The peers a spent account budget does not shut out.
    middleware::TrustedNetworks trusted_networks;
    // Session expiries, two-factor codes, audit times.
    const Clock& clock;
    // Ends a user's sessions: tokens and open sockets.
    auth::SessionEnds sessions;
};

}  // namespace brix::api
