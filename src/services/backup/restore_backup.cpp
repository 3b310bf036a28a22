/*
 * Runs one restore from a name to the live database and folds each way it can fail into a
 * CountedFailure. The name is checked before the file system is touched, then the file is
 * resolved, and restore_database does the rest on a staging file owned by this function.
 */
#include "services/backup/restore_backup.hpp"

#include <exception>
#include <string>

#include "services/backup/resolve_backup.hpp"
#include "services/backup/restore_database.hpp"

namespace brix::backup {

std::expected<void, CountedFailure> restore_backup(const std::filesystem::path& backups_dir, std::string_view name,
                                                   Database& database, const std::function<void()>& before_live_write) {
    if (!is_backup_name(name))
        return std::unexpected(CountedFailure{{FailureKind::kRefused, "Invalid filename"}, true});
    const auto resolved = resolve_backup(backups_dir, name);
    if (!resolved) return std::unexpected(resolved.error());
    // Built outside the try block, so the staging file outlives restore_database and is removed on
    // each way out, an exception included.
    const StagingFile staging(new_staging_path());
    try {
        // restore_database reports plain failures; the count flag is added here, and is true for
        // all of them.
        if (auto restored = restore_database(*resolved, staging.path(), database, before_live_write); !restored) {
            return std::unexpected(CountedFailure{restored.error(), true});
        }
    } catch (const std::exception& e) {
        return std::unexpected(
            CountedFailure{{FailureKind::kFailed, std::string("Restore task failed: ") + e.what()}, true});
    }
    return {};
}

}  // namespace brix::backup
