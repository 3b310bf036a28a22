/*
 * Replaces the live database's contents with a backup's while the connection stays open.
 * restore_database copies the file to staging, checks and prepares it there, calls the hook, and
 * only then lets write_into_live take the lock for the write. Up to the hook a failure leaves the
 * live data as it was. SQLite's online backup does the write, from the staged file into the live
 * connection. StagingFile belongs to the caller and must outlive the call.
 */
#include "services/backup/restore_database.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>

#include "auth/session_ends.hpp"
#include "crypto/random_uuid.hpp"
#include "db/database.hpp"
#include "error/errno_text.hpp"
#include "platform/file_write.hpp"
#include "platform/unique_fd.hpp"
#include "services/backup/backup_check.hpp"
#include "services/backup/restore_copy.hpp"

namespace brix::backup {
namespace {

namespace fs = std::filesystem;

constexpr int kPagesPerStep = 100;

// This is the allowance for the whole copy, not for each step: two busy answers are waited out,
// 100 ms each, and the third ends the restore.
constexpr int kBusyRetries = 2;
constexpr auto kBusyPause = std::chrono::milliseconds(100);

std::unexpected<BackupFailure> failed(std::string text) {
    return std::unexpected(BackupFailure{FailureKind::kFailed, std::move(text)});
}

Restored stage(const fs::path& backup_file, const fs::path& staging) {
    const platform::UniqueFd in(::open(backup_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return failed("Failed to open backup for staging: " + errno_text());
    // O_EXCL makes the open fail when something already has that name, a link included, so
    // existing data is never written over. Mode 0600 applies from the moment the file is created.
    const platform::UniqueFd out(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return failed("Failed to create staging file: " + errno_text());
    if (auto copied = platform::copy_all(in.get(), out.get()); !copied)
        return failed("Failed to stage backup to temp file: " + copied.error().message());
    return {};
}

std::expected<int, BackupFailure> live_page_size(Database& database) {
    try {
        // The lock is needed for this one query only; the check and the preparation that follow do
        // not use the live connection.
        return database.lock()->execAndGet("PRAGMA page_size;").getInt();
    } catch (const SQLite::Exception& e) {
        return failed(std::string("Live page size unreadable: ") + e.what());
    }
}

// Lets unique_ptr finish the backup on early returns. Finishing before the last step is done rolls
// back what was written to the destination.
struct BackupFinish {
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

std::unexpected<BackupFailure> restore_failed(std::string_view error) {
    return failed(fmt::format("Online restore failed: {}", error));
}

// Steps of 100 pages without a pause: every other user of the shared connection is waiting.
Restored copy_into_live(const fs::path& staging, SQLite::Database& live) {
    // Declared before the backup handle and so destroyed after it: the handle has to be finished
    // while its source connection is still open.
    std::optional<SQLite::Database> source;
    try {
        source.emplace(staging, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLITE_OPEN_NOMUTEX);
    } catch (const SQLite::Exception& e) {
        return restore_failed(e.what());
    }
    try {
        // Done in the staged copy before the first page moves, so the live database never holds
        // the backup's sessions as still valid.
        auth::SessionEnds::end_every_session_in(*source, live);
    } catch (const SQLite::Exception& e) {
        return failed(std::string("Ending the restored sessions failed: ") + e.what());
    }
    // The destination comes first in this call, and errors are recorded on the destination's
    // handle, which is why the message is read from live.
    std::unique_ptr<sqlite3_backup, BackupFinish> backup(
        sqlite3_backup_init(live.getHandle(), "main", source->getHandle(), "main"));
    if (!backup) return restore_failed(sqlite3_errmsg(live.getHandle()));
    int busy_left = kBusyRetries;
    for (;;) {
        const int rc = sqlite3_backup_step(backup.get(), kPagesPerStep);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_OK) continue;
        // The counter is not reset by a successful step. SQLITE_LOCKED is not waited for and ends
        // the copy like any other error.
        if (rc == SQLITE_BUSY && busy_left-- > 0) {
            std::this_thread::sleep_for(kBusyPause);
            continue;
        }
        return restore_failed(sqlite3_errstr(rc));
    }
    // Finished by hand because the deleter drops the result, and an error in finishing must not
    // pass for a completed restore. release() keeps the deleter from finishing it twice.
    if (const int rc = sqlite3_backup_finish(backup.release()); rc != SQLITE_OK)
        return restore_failed(sqlite3_errstr(rc));
    return {};
}

// Under the shared connection's lock from the checkpoint to the pragmas, so no token version
// moves between the copy's sessions being ended and the copy replacing the live table.
Restored write_into_live(const fs::path& staging, Database& database) {
    auto live = database.lock();
    try {
        // Moves the live write-ahead log into the main file and truncates it before the copy
        // starts.
        live->exec("PRAGMA wal_checkpoint(TRUNCATE);");
    } catch (const SQLite::Exception& e) {
        return failed(std::string("Live WAL checkpoint failed: ") + e.what());
    }
    if (auto copied = copy_into_live(staging, *live); !copied) return copied;
    try {
        // journal_mode belongs to the database file, while foreign_keys, busy_timeout and
        // synchronous belong to this connection. They are set before the lock is let go, so the
        // next user of the connection finds them in place. The copy is already committed here, so
        // a failure is reported although the data has been replaced.
        live->exec(
            "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA synchronous=NORMAL; "
            "PRAGMA wal_checkpoint(TRUNCATE);");
    } catch (const SQLite::Exception& e) {
        return failed(std::string("Post-restore pragma failed: ") + e.what());
    }
    return {};
}

}  // namespace

fs::path new_staging_path() {
    const char* tmpdir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set.
    const fs::path dir = tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
    return dir / ("zub-restore-" + crypto::random_uuid() + ".db");
}

StagingFile::~StagingFile() {
    // The empty suffix stands for the file itself. Errors are ignored because side files are often
    // absent and a destructor has no one to report to.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        fs::remove(path_.string() + suffix, ignored);
    }
}

Restored restore_database(const fs::path& backup_file, const fs::path& staging, Database& database,
                          const std::function<void()>& before_live_write) {
    if (auto staged = stage(backup_file, staging); !staged) return staged;
    // Read before the check because SQLite cannot change the page size of a WAL-mode destination
    // during an online backup, so check_backup is told which size the live file has.
    const auto page_size = live_page_size(database);
    if (!page_size) return std::unexpected(page_size.error());
    if (auto checked = check_backup(staging, *page_size); !checked) {
        return std::unexpected(BackupFailure{FailureKind::kRefused, checked.error()});
    }
    if (auto prepared = prepare_restore_copy(staging); !prepared) return prepared;
    // Nothing after this call is a refusal: what can still fail is the write itself.
    before_live_write();
    return write_into_live(staging, database);
}

}  // namespace brix::backup
