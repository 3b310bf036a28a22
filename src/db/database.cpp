#include "db/database.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/migration.hpp"
#include "error/errno_text.hpp"
#include "logger/process_log.hpp"

namespace brix {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr const char* kPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA synchronous=NORMAL;";
// The runner's own table: no migration creates it.
constexpr const char* kCreateSchemaVersion =
    "CREATE TABLE IF NOT EXISTS schema_version ( version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL );";
constexpr const char* kCurrentVersion = "SELECT COALESCE(MAX(version), 0) FROM schema_version";

const std::shared_ptr<spdlog::logger>& db_log() {
    static const auto log = log::target("brix_server::db");
    return log;
}

void warn_not_restricted(const std::string& name) {
    db_log()->warn("db: could not make {} owner-only: {}", name, errno_text());
}

// Takes group and other access away from the database file and from companions an older build
// or an earlier run left behind. By path only: opening and closing a descriptor of a live
// database here would drop the process's SQLite locks on it (POSIX releases every fcntl lock of
// a file when any of its descriptors closes). SQLite gives the -wal and -shm files it creates the
// mode of the database file, so they follow. A file that cannot be restricted (another owner) is
// reported and used as it is: the server still starts. URI and in-memory names are left to SQLite.
void restrict_to_owner(const std::filesystem::path& path) {
    const std::string name = path.string();
    if (name == ":memory:" || name.starts_with("file:")) return;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = name + suffix;
        if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT) warn_not_restricted(file);
    }
}

// The highest applied version; a failing query counts as none.
long long current_version(SQLite::Database& db) {
    try {
        return db.execAndGet(kCurrentVersion).getInt64();
    } catch (const SQLite::Exception&) {
        return 0;
    }
}

void adopt_unversioned_schema(SQLite::Database& db) {
    bool has_users = false;
    try {
        has_users =
            SQLite::Statement(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='users'").executeStep();
    } catch (const SQLite::Exception&) {
        return;
    }
    if (!has_users) return;
    SQLite::Statement adopt(db,
                            "INSERT OR IGNORE INTO schema_version (version, applied_at) VALUES (?1, datetime('now'))");
    adopt.bind(1, 1);
    adopt.exec();
    db_log()->info("db: adopted pre-existing schema as version 1");
}

void rollback(SQLite::Database& db) {
    if (sqlite3_get_autocommit(db.getHandle()) != 0) return;  // nothing open any more
    try {
        db.exec("ROLLBACK");
    } catch (const SQLite::Exception&) {
        // The failure that led here is the one worth reporting.
    }
}

std::expected<void, std::string> apply_one(SQLite::Database& db, const db::Migration& migration,
                                           const db::MigrationParameter& parameter, bool logged) {
    if (logged) db_log()->info("db: applying migration {} ({})", migration.version, migration.name);
    db.exec("BEGIN DEFERRED");
    try {
        if (auto applied = db::apply_migration_sql(db, migration.sql, parameter); !applied) {
            rollback(db);
            return applied;
        }
        SQLite::Statement record(db, "INSERT INTO schema_version (version, applied_at) VALUES (?1, datetime('now'))");
        record.bind(1, migration.version);
        record.exec();
        db.exec("COMMIT");
    } catch (const std::exception& e) {
        rollback(db);
        return std::unexpected(std::string(e.what()));
    }
    if (logged) db_log()->info("db: migration {} applied", migration.version);
    return {};
}

// Whether the file system has less room left than one step of the reserve.
bool starved(const db::SpaceReserve& reserve) {
    const auto free = reserve.free_bytes();
    return free && *free < db::SpaceReserve::kStep;
}

}  // namespace

Database::Database(std::filesystem::path path, SQLite::Database connection, const Clock& clock,
                   std::unique_ptr<db::ReserveVfs> room)
    : path_(std::move(path)),
      clock_(clock),
      room_(std::move(room)),
      connection_(std::move(connection)),
      readers_(path_, kReadConnections) {}

SQLite::Database Database::open_connection(const std::filesystem::path& path) {
    SQLite::Database db(path.string(), kOpenFlags);
    db.exec(kPragmas);
    return db;
}

SQLite::Database Database::open_first_connection(const std::filesystem::path& path, const char* vfs) {
    SQLite::Database db(path.string().c_str(), kOpenFlags, 0, vfs);
    // SQLite has created a missing file by now, and has read nothing yet: the journal files the
    // pragmas create take this mode.
    restrict_to_owner(path);
    db.exec(kPragmas);
    return db;
}

std::expected<MigrationOutcome, std::string> Database::run_migrations(SQLite::Database& db,
                                                                      const db::MigrationParameter& parameter,
                                                                      const MigrationTarget& target) {
    MigrationOutcome outcome;
    try {
        db.exec(kCreateSchemaVersion);
        if (current_version(db) == 0) adopt_unversioned_schema(db);
        const long long current = current_version(db);
        if (const int known = db::migrations().back().version; current > known) {
            // A rollback that could not give the database back leaves it so; every start says so,
            // rather than letting the subsystems fail on columns they do not know.
            outcome.newer_schema = fmt::format("database schema {} is newer than this release's {}", current, known);
            if (target.logged) db_log()->warn("db: {}", *outcome.newer_schema);
        }
        for (const db::Migration& migration : db::migrations()) {
            if (migration.version <= current) continue;
            if (migration.version > target.last_version) break;
            if (target.before_each) target.before_each();
            if (auto applied = apply_one(db, migration, parameter, target.logged); !applied) {
                return std::unexpected(
                    fmt::format("migration {} ({}): {}", migration.version, migration.name, applied.error()));
            }
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return outcome;
}

std::expected<std::shared_ptr<Database>, std::string> Database::open(const std::filesystem::path& path,
                                                                     const DatabaseOptions& options) {
    const db::MigrationParameter parameter = [&](std::string_view name) -> std::expected<std::string, std::string> {
        if (name == "admin_password_hash" && options.admin_password_hash) return options.admin_password_hash();
        return std::unexpected(fmt::format("unknown migration parameter :{}", name));
    };
    std::unique_ptr<db::ReserveVfs> room;
    try {
        if (options.space_reserve) {
            room = std::make_unique<db::ReserveVfs>(path.has_parent_path() ? path.parent_path() : ".");
        }
    } catch (const std::exception& e) {
        db_log()->warn("db: no space reserve: {}", e.what());
    }
    for (;;) {
        std::string failure;
        try {
            const char* vfs = room ? room->name() : nullptr;
            auto database =
                std::make_shared<Database>(path, open_first_connection(path, vfs), *options.clock, std::move(room));
            auto connection = database->lock();
            auto migrated = run_migrations(*connection, parameter, {.before_each = options.before_each_migration});
            if (migrated) {
                database->newer_schema_ = std::move(migrated->newer_schema);
                return database;
            }
            failure = std::move(migrated.error());
            room = std::move(database->room_);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // A file system too full for SQLite's first frames and shared-memory file: the reserve
        // makes room, a step at a time, for a start the operator can then free space through.
        if (!room || !starved(room->reserve()) || !room->reserve().give_back_step()) {
            return std::unexpected(std::move(failure));
        }
    }
}

Database::Connection Database::lock() {
    return Connection(std::unique_lock(mutex_), connection_);
}

Database::Connection Database::lock_timed(std::string_view label) {
    const auto before = clock_.steady_now();
    std::unique_lock guard(mutex_);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now() - before);
    if (waited >= kSlowLockThreshold) {
        db_log()->warn(
            "db: {} waited {} ms on conn lock (threshold {} ms) — contention canary; if this recurs, "
            "move this caller to a connection pool",
            label, waited.count(), kSlowLockThreshold.count());
    }
    return Connection(std::move(guard), connection_);
}

}  // namespace brix
