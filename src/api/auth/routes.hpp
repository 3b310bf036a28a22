// What the auth route family (sessions, two-factor, accounts) takes from the services. The
// handlers are declared in session.hpp, totp.hpp and users.hpp.
#pragma once

namespace brix {
class Clock;
class Database;
class JwtSecret;
namespace auth {
class FailureLimiter;
class SessionSockets;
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
    // Failed password checks, per address and per account.
    auth::FailureLimiter& password_failures;
    // Session expiries, two-factor codes, audit times.
    const Clock& clock;
    // The open sockets that end with their user's sessions.
    auth::SessionSockets& sockets;
};

}  // namespace brix::api
