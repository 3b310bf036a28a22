// The update routes: the update service's status and an administrator's poll on demand.
#pragma once

namespace brix {
class Clock;
class Database;
namespace app_log {
class AppLogger;
}
namespace auth {
class FailureLimiter;
}
namespace ota {
class OtaService;
}
}  // namespace brix

namespace brix::api {

struct UpdatesRoutes {
    ota::OtaService& ota;
    // The process-wide failure table; failed check-nows count under "ota-check:" + address.
    auth::FailureLimiter& failures;
    Database& database;
    app_log::AppLogger& app_log;
    const Clock& clock;
};

}  // namespace brix::api
