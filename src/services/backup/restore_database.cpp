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
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "crypto/random_uuid.hpp"
#include "db/database.hpp"
#include "db/migration.hpp"
#include "error/app_error.hpp"
#include "platform/unique_fd.hpp"

namespace brix::backup {
namespace {

namespace fs = std::filesystem;

constexpr int kOldestVersion = 1;
constexpr int kPagesPerStep = 100;
constexpr int kBusyRetries = 2;
constexpr auto kBusyPause = std::chrono::milliseconds(100);

std::string errno_text() {
    return std::strerror(errno);
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void stage(const fs::path& backup_file, const fs::path& staging) {
    const platform::UniqueFd in(::open(backup_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw AppError::internal("Failed to open backup for staging: " + errno_text());
    const platform::UniqueFd out(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) throw AppError::internal("Failed to create staging file: " + errno_text());
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || !write_all(out.get(), buffer, static_cast<std::size_t>(got))) {
            throw AppError::internal("Failed to stage backup to temp file: " + errno_text());
        }
        if (got == 0) break;
    }
}

// The refusals all leave the live database as it was.
void check_staged(const fs::path& staging) {
    std::optional<SQLite::Database> db;
    try {
        db.emplace(staging, SQLite::OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    } catch (const SQLite::Exception& e) {
        throw AppError::bad_request(std::string("Backup is not a valid SQLite database: ") + e.what());
    }
    try {
        db->execAndGet("PRAGMA schema_version;");
    } catch (const SQLite::Exception& e) {
        throw AppError::bad_request(std::string("Backup header unreadable: ") + e.what());
    }
    bool has_versions = false;
    try {
        has_versions =
            SQLite::Statement(*db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_version'")
                .executeStep();
    } catch (const SQLite::Exception&) {
    }
    if (!has_versions) throw AppError::bad_request("Backup is missing schema_version table; refusing to restore");
    int version = 0;
    try {
        version = db->execAndGet("SELECT COALESCE(MAX(version), 0) FROM schema_version").getInt();
    } catch (const SQLite::Exception& e) {
        throw AppError::bad_request(std::string("Cannot read schema_version: ") + e.what());
    }
    const int newest = db::migrations().back().version;
    if (version < kOldestVersion) {
        throw AppError::bad_request(
            fmt::format("Backup schema version {} is older than minimum supported {}", version, kOldestVersion));
    }
    if (version > newest) {
        throw AppError::bad_request(
            fmt::format("Backup schema version {} is newer than this binary supports (max {}). This backup was "
                        "taken on a newer brix-server; upgrade the binary before restoring.",
                        version, newest));
    }
    std::string verdict;
    try {
        verdict = db->execAndGet("PRAGMA quick_check;").getString();
    } catch (const SQLite::Exception& e) {
        throw AppError::bad_request(std::string("Backup integrity check failed: ") + e.what());
    }
    if (verdict != "ok") throw AppError::bad_request("Backup integrity check failed: " + verdict);
    try {
        db->exec("PRAGMA foreign_keys=ON;");
    } catch (const SQLite::Exception& e) {
        throw AppError::bad_request(std::string("FK-check enable failed: ") + e.what());
    }
    std::optional<SQLite::Statement> check;
    try {
        check.emplace(*db, "PRAGMA foreign_key_check");
    } catch (const SQLite::Exception& e) {
        throw AppError::bad_request(std::string("FK-check prepare failed: ") + e.what());
    }
    bool violation = false;
    try {
        violation = check->executeStep();
    } catch (const SQLite::Exception& e) {
        throw AppError::bad_request(std::string("FK-check row failed: ") + e.what());
    }
    if (violation) {
        throw AppError::bad_request(fmt::format("Backup FK-integrity violation in table '{}'; refusing to restore",
                                                check->getColumn(0).getString()));
    }
}

struct BackupFinish {
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

AppError restore_failed(std::string_view error) {
    return AppError::internal(fmt::format("Online restore failed: {}", error));
}

// Steps of 100 pages without a pause: every other user of the shared connection is waiting.
void copy_into_live(const fs::path& staging, SQLite::Database& live) {
    std::optional<SQLite::Database> source;
    try {
        source.emplace(staging, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLITE_OPEN_NOMUTEX);
    } catch (const SQLite::Exception& e) {
        throw restore_failed(e.what());
    }
    std::unique_ptr<sqlite3_backup, BackupFinish> backup(
        sqlite3_backup_init(live.getHandle(), "main", source->getHandle(), "main"));
    if (!backup) throw restore_failed(sqlite3_errmsg(live.getHandle()));
    int busy_left = kBusyRetries;
    for (;;) {
        const int rc = sqlite3_backup_step(backup.get(), kPagesPerStep);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_OK) continue;
        if (rc == SQLITE_BUSY && busy_left-- > 0) {
            std::this_thread::sleep_for(kBusyPause);
            continue;
        }
        throw restore_failed(sqlite3_errstr(rc));
    }
    if (const int rc = sqlite3_backup_finish(backup.release()); rc != SQLITE_OK)
        throw restore_failed(sqlite3_errstr(rc));
}

}  // namespace

fs::path new_staging_path() {
    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path dir = tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
    return dir / ("zub-restore-" + crypto::random_uuid() + ".db");
}

StagingFile::~StagingFile() {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        fs::remove(path_.string() + suffix, ignored);
    }
}

void restore_database(const fs::path& backup_file, const fs::path& staging, Database& database) {
    stage(backup_file, staging);
    check_staged(staging);

    auto live = database.lock();
    try {
        live->exec("PRAGMA wal_checkpoint(TRUNCATE);");
    } catch (const SQLite::Exception& e) {
        throw AppError::internal(std::string("Live WAL checkpoint failed: ") + e.what());
    }
    copy_into_live(staging, *live);
    try {
        live->exec(
            "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA synchronous=NORMAL; "
            "PRAGMA wal_checkpoint(TRUNCATE);");
    } catch (const SQLite::Exception& e) {
        throw AppError::internal(std::string("Post-restore pragma failed: ") + e.what());
    }
    // Every migration that needs a parameter is one a restorable backup has already applied.
    const db::MigrationParameter no_parameters = [](std::string_view name) -> std::expected<std::string, std::string> {
        return std::unexpected(fmt::format("migration parameter :{} is not available after a restore", name));
    };
    if (auto migrated = Database::run_migrations(*live, no_parameters); !migrated) {
        throw AppError::internal("Post-restore migration failed: " + migrated.error());
    }
}

}  // namespace brix::backup
