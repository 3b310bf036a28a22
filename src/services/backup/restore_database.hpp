// Putting a backup's contents into the live database while the server runs: the backup is
// copied to a private staging file and checked there (backup_check), then written page by page
// into the shared connection under its lock, and brought up to this build's schema under the
// same hold, so no request ever meets an older schema. Blocking; runs on the caller's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "services/backup/backup_failure.hpp"

namespace brix {
class Database;
}

namespace brix::backup {

// A fresh staging path in the temporary directory (TMPDIR, else /tmp): "zub-restore-<uuid>.db".
std::filesystem::path new_staging_path();

// Removes the staging file, and the -wal and -shm files SQLite makes beside a WAL-mode copy,
// when it goes, whatever the outcome.
class StagingFile {
public:
    explicit StagingFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using Restored = std::expected<void, BackupFailure>;

// Stages `backup_file` at `staging` (created new, owner-only), checks it and restores it into
// the database. `before_live_write` runs once, when the copy has passed every check and the
// write into the live database is next; a refusal (kRefused) or a failed staging (kFailed) runs
// nothing and leaves the database untouched. kFailed after that: the copy or what follows it.
Restored restore_database(const std::filesystem::path& backup_file, const std::filesystem::path& staging,
                          Database& database, const std::function<void()>& before_live_write);

}  // namespace brix::backup
