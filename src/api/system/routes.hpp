// The system health routes: device information and power, load history, hardware acceleration,
// the two public reports of health and version, SSH key management and the speed test. Handlers run on the blocking pool.
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "platform/paths.hpp"

namespace brix {
class Clock;
class Database;
}  // namespace brix
namespace brix::app_log {
class AppLogger;
}
namespace brix::auth {
class FailureLimiter;
}
namespace brix::backup {
class BackupScheduler;
}
namespace brix::system {
class HostProbes;
class LoadHistory;
}  // namespace brix::system

namespace brix::api {

struct SystemRoutes {
    system::HostProbes& probes;
    system::LoadHistory& load_history;
    backup::BackupScheduler& backups;
    Database& database;
    const Paths& paths;

    // SSH keys and the speed test.
    app_log::AppLogger& app_log;
    auth::FailureLimiter& failures;
    const Clock& clock;
};

// GET /api/health (public)
http::Response get_health(const http::Request& request, const SystemRoutes& routes);

// GET /api/version (public)
http::Response get_version(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/info
http::Response get_system_info(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/load-history
http::Response get_load_history(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/power-status
http::Response get_power_status(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/acceleration
http::Response get_acceleration(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/ssh-keys (admin)
http::Response list_ssh_keys(const http::Request& request, const SystemRoutes& routes);

// POST /api/system/ssh-keys (admin)
http::Response add_ssh_key(const http::Request& request, const SystemRoutes& routes);

// DELETE /api/system/ssh-keys/{fingerprint} (admin)
http::Response remove_ssh_key(const http::Request& request, const SystemRoutes& routes);

// POST /api/system/speedtest (admin)
http::Response run_speed_test(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
