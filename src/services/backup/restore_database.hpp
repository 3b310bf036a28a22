// Putting a backup's contents into the live database while the server runs: the backup is
// copied to a private staging file and checked there (an SQLite database, a schema version this
// build knows, a clean quick check, no foreign-key violation), then written page by page into
// the shared connection under its lock, and brought up to this build's schema under the same
// hold, so no request ever meets an older schema. Blocking; runs on the caller's thread.
#pragma once

#include <filesystem>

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

// Stages `backup_file` at `staging` (created new, owner-only), checks it and restores it into
// the database. Throws AppError: 400 for a backup that is refused, which leaves the database
// untouched; 500 for a failure of the staging, the copy or what follows it.
void restore_database(const std::filesystem::path& backup_file, const std::filesystem::path& staging,
                      Database& database);

}  // namespace brix::backup
