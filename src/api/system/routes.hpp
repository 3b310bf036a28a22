// What the system route family takes from the services: device information and power, load
// history, hardware acceleration, the alerts and their history, the two public reports of health
// and version, and the administration of the device (setup checklist, application and audit logs,
// the server's service, reboot and power-off, the support bundle, SSH keys, the speed test). The
// handlers are declared beside it, one header per route group; they run on the blocking pool, and
// those that wait on the probes or a report answer later, from its shared pass.
#pragma once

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
namespace brix::system {
class AlertHistory;
class HostProbes;
class LoadHistory;
class ReportPasses;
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

    // The alerts' history.
    system::AlertHistory& alert_history;

    // The shared runs of the alerts, the setup checklist and the support bundle.
    system::ReportPasses& reports;
};

}  // namespace brix::api
