// A backup taken on request: the backups directory made ready, the free-space floor checked,
// then the online copy. The scheduled backups make the same checks. Blocking; runs on the
// caller's thread, and may run beside the scheduled backups (their names differ).
#pragma once

#include <expected>
#include <filesystem>

#include "services/backup/backup_failure.hpp"
#include "services/backup/sqlite_backup.hpp"

namespace brix::backup {

// The backups directory made ready and the free-space floor checked. kUnavailable: the directory
// cannot be made ("Backup storage is not writable: ..."); kRefused: less free space than the
// floor. Without a free-space figure the backup may go ahead.
std::expected<void, BackupFailure> prepare_backup_room(const std::filesystem::path& db_path,
                                                       const std::filesystem::path& backups_dir);

// kUnavailable: the directory cannot be made ("Backup storage is not writable: ...") or the copy
// failed ("Backup failed: ..."); kRefused: less free space than the floor; kFailed: the copy
// threw. Without a free-space figure the backup goes ahead.
std::expected<sqlite_backup::BackupOutcome, BackupFailure> take_backup(const std::filesystem::path& db_path,
                                                                       const std::filesystem::path& backups_dir);

}  // namespace brix::backup
