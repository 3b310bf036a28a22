// Putting a backup's contents into the live database while the server runs: the backup is
// copied to a private staging file, checked there (backup_check) and prepared there (brought up
// to this build's schema, its derived flight walk dropped), then, under the shared connection's
// lock, every session it names is ended in it and it is written page by page into the live
// database in one commit. Data comes back; sessions and what the server derives never do.
// Blocking; runs on the caller's thread.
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
// the database. `before_live_write` runs once, when the copy has passed every check, is prepared
// and the write into the live database is next; a refusal (kRefused) or a failed staging or
// preparation (kFailed) runs nothing and leaves the database untouched. kFailed after that: the
// copy or what follows it.
Restored restore_database(const std::filesystem::path& backup_file, const std::filesystem::path& staging,
                          Database& database, const std::function<void()>& before_live_write);

}  // namespace brix::backup
