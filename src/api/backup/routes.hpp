// What the backup route family takes from the services. The handlers are declared beside it.
#pragma once

#include <filesystem>

#include "auth/session_ends.hpp"

namespace brix {
class Database;
namespace app_log {
class AppLogger;
}
namespace auth {
class FailureLimiter;
}
namespace backup {
class BackupScheduler;
}
namespace camera {
class CameraService;
}
namespace telemetry {
class TelemetryService;
}
}  // namespace brix

namespace brix::api {

struct BackupRoutes {
    Database& database;
    app_log::AppLogger& app_log;
    const backup::BackupScheduler& scheduler;
    // Stopped once a restore has checked its copy and the live write is next, and left stopped.
    camera::CameraService& camera;
    telemetry::TelemetryService& telemetry;
    // The process-wide failure table: its "restore:" keys.
    auth::FailureLimiter& failures;
    // `backups` under the data directory.
    std::filesystem::path backups_dir;
    // Everyone's sessions end with a restore: it replaces the users table.
    auth::SessionEnds sessions;
};

}  // namespace brix::api
