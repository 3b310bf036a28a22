// The system health routes: device information and power, load history, hardware acceleration,
// the alerts and their history, the two public reports of health and version, and the
// administration of the device: setup checklist, application and audit logs, the server's
// service, reboot and power-off, the support bundle, SSH key management and the speed test.
// Handlers run on the blocking pool.
#pragma once

#include <filesystem>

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
namespace brix::camera {
class CameraService;
}
namespace brix::telemetry {
class TelemetryService;
}
namespace brix::backup {
class BackupScheduler;
}
namespace brix::starlink {
class DishStatusCache;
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

    // Setup checklist, log views, service restart, power, the support bundle, SSH keys and the
    // speed test.
    telemetry::TelemetryService& telemetry;
    camera::CameraService& camera;
    app_log::AppLogger& app_log;
    auth::FailureLimiter& failures;
    const Clock& clock;
    std::filesystem::path data_dir;

    // The alerts and their history.
    const starlink::DishStatusCache& dish_status;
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

// GET /api/system/setup-checklist
http::Response get_setup_checklist(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/logs (administrators)
http::Response get_app_logs(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/audit-log (administrators)
http::Response get_audit_log(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/services (administrators)
http::Response list_system_services(const http::Request& request, const SystemRoutes& routes);

// POST /api/system/services/{name}/restart (administrators)
http::Response restart_system_service(const http::Request& request, const SystemRoutes& routes);

// POST /api/system/power/{action} (administrators)
http::Response run_power_action(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/support-bundle (admin)
http::Response get_support_bundle(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/ssh-keys (admin)
http::Response list_ssh_keys(const http::Request& request, const SystemRoutes& routes);

// POST /api/system/ssh-keys (admin)
http::Response add_ssh_key(const http::Request& request, const SystemRoutes& routes);

// DELETE /api/system/ssh-keys/{fingerprint} (admin)
http::Response remove_ssh_key(const http::Request& request, const SystemRoutes& routes);

// POST /api/system/speedtest (admin)
http::Response run_speed_test(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/alerts
http::Response get_alerts(const http::Request& request, const SystemRoutes& routes);

// GET /api/system/alerts/history
http::Response get_alert_history(const http::Request& request, const SystemRoutes& routes);

// DELETE /api/system/alerts/history
http::Response clear_alert_history(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
