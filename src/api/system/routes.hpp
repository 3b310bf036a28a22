// The system health routes: device information and power, load history, hardware acceleration,
// the alerts and their history, and the two public reports of health and version. Handlers run
// on the blocking pool.
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "platform/paths.hpp"
#include "services/system/alerts/alert_snapshot.hpp"

namespace brix {
class Database;
}
namespace brix::backup {
class BackupScheduler;
}
namespace brix::system {
class AlertHistory;
class HostProbes;
class LoadHistory;
class ThrottleFirstSeen;
}  // namespace brix::system

namespace brix::api {

struct SystemRoutes {
    system::HostProbes& probes;
    system::LoadHistory& load_history;
    backup::BackupScheduler& backups;
    Database& database;
    const Paths& paths;

    // The alerts and their history.
    system::AlertSources alert_sources;
    system::AlertHistory& alert_history;
    system::ThrottleFirstSeen& throttle_first_seen;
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

// GET /api/system/alerts
http::Response get_alerts(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/alerts/history
http::Response get_alert_history(const http::Request& request, const SystemRoutes& routes);

// DELETE /api/system/alerts/history
http::Response clear_alert_history(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
