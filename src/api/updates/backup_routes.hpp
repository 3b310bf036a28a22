// The backup routes: take a backup on request, page through the backup files, download one,
// read the scheduler's status, and restore one into the live database. Everything but the status
// needs the admin role. The handlers hold one blocking-pool thread for a backup's or a restore's
// whole copy.
#pragma once

#include <filesystem>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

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
};

// POST /api/backup/create
http::Response create_backup(const http::Request& request, const BackupRoutes& routes);
// GET /api/backup/list
http::Response list_backups(const http::Request& request, const BackupRoutes& routes);
// GET /api/backup/download/{filename}
http::Response download_backup(const http::Request& request, const BackupRoutes& routes);
// GET /api/backup/schedule-status
http::Response backup_schedule_status(const http::Request& request, const BackupRoutes& routes);
// POST /api/backup/restore
http::Response restore_backup(const http::Request& request, const BackupRoutes& routes);

}  // namespace brix::api

namespace brix::backup_api {

// 400 "Invalid filename" unless the name is 1 to 255 bytes of ASCII letters, digits, "-", "."
// and "_" without "..": a name that can only mean a file directly in the backups directory.
void validate_filename(std::string_view name);

}  // namespace brix::backup_api
