// The backup routes: take a backup on request, page through the backup files, download one,
// read the scheduler's status, and restore one into the live database. Everything but the status
// needs the admin role. The handlers hold one blocking-pool thread for a backup's or a restore's
// whole copy.
#pragma once

#include "api/backup/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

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
