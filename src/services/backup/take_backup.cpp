/*
 * Maps each way a requested backup can go wrong to a failure kind and a message for the caller.
 * take_backup runs prepare_backup_room first and starts the copy only when that succeeds, so a
 * refusal for lack of space comes before any copying. Errors the copy returns and exceptions it
 * throws take separate paths and end up as different kinds.
 */
#include "services/backup/take_backup.hpp"

#include <fmt/format.h>

#include "services/backup/backup_space.hpp"

namespace brix::backup {

std::expected<void, BackupFailure> prepare_backup_room(const std::filesystem::path& db_path,
                                                       const std::filesystem::path& backups_dir) {
    if (auto made = sqlite_backup::ensure_backups_dir(backups_dir); !made) {
        return std::unexpected(
            BackupFailure{FailureKind::kUnavailable, "Backup storage is not writable: " + made.error()});
    }
    // The floor is worked out from the database path, but free space is measured in the directory
    // that will receive the copy. A floor of 0 skips the check. The comparison is strict: with a
    // floor of 500, 500 MB free passes and 499 is refused.
    if (const auto floor = free_space_floor_mb(db_path); floor > 0) {
        const auto free = free_space_mb(backups_dir);
        if (free && *free < floor) {
            return std::unexpected(BackupFailure{
                FailureKind::kRefused,
                fmt::format("Insufficient disk space for backup: need {} MB free, have {} MB. Prune old backups or "
                            "set ZUB_BACKUP_MIN_FREE_MB=0 to override.",
                            floor, *free)});
        }
    }
    return {};
}

std::expected<sqlite_backup::BackupOutcome, BackupFailure> take_backup(const std::filesystem::path& db_path,
                                                                       const std::filesystem::path& backups_dir) {
    if (auto room = prepare_backup_room(db_path, backups_dir); !room) return std::unexpected(std::move(room.error()));
    std::expected<sqlite_backup::BackupOutcome, std::string> made;
    // An exception derived from std::exception becomes a kFailed result here instead of unwinding
    // into the caller.
    try {
        made = sqlite_backup::create_backup(db_path, backups_dir);
    } catch (const std::exception& e) {
        return std::unexpected(BackupFailure{FailureKind::kFailed, std::string("Backup worker failed: ") + e.what()});
    }
    if (!made) return std::unexpected(BackupFailure{FailureKind::kUnavailable, "Backup failed: " + made.error()});
    return std::move(*made);
}

}  // namespace brix::backup
