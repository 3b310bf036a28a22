// Restoring a backup an administrator names into the live database: the name checked, the file
// found in the backups directory, staged privately, checked and written into the live database
// (restore_database). One outcome, which says whether the failure counts against the caller.
// Blocking; runs on the caller's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "services/backup/backup_failure.hpp"

namespace brix {
class Database;
}

namespace brix::backup {

// kRefused "Invalid filename" (counted) for a name that is not a backup's, the failures of
// resolve_backup, then those of restore_database (counted); an exception on the way is kFailed
// "Restore task failed: {}". `before_live_write` runs as restore_database runs it.
std::expected<void, CountedFailure> restore_backup(const std::filesystem::path& backups_dir, std::string_view name,
                                                   Database& database, const std::function<void()>& before_live_write);

}  // namespace brix::backup
