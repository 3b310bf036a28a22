// The system health routes: device information and power, load history, hardware acceleration,
// and the two public reports of health and version. Handlers run on the blocking pool.
#pragma once

#include "clock/clock.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "platform/paths.hpp"

namespace brix {
class Database;
}
namespace brix::auth {
class FailureLimiter;
}
namespace brix::backup {
class BackupScheduler;
}
namespace brix::camera {
class CameraService;
}
namespace brix::telemetry {
class TelemetryService;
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

    // The support bundle.
    camera::CameraService& camera;
    telemetry::TelemetryService& telemetry;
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

// GET /api/system/support-bundle (admin)
http::Response get_support_bundle(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
