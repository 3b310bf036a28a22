// The one SQLite connection the whole process shares, behind one mutex. Every user holds the
// lock for its whole unit of work; SQLite's own mutex is off, so this lock is the only
// serialisation. Any thread may lock it; nothing else is locked while holding it but the space
// reserve's own lock, which a write that finds the file system full takes after it.
// Beside it, a few read-only connections (read()) serve single-row reads without that lock, and
// open_reader() gives a long read a read-only connection of its own.
// The database file and its -wal and -shm companions are owner-only: they hold password hashes,
// two-factor secrets and service credentials. Nothing but SQLite opens those files while the
// process runs: closing any descriptor of them would drop SQLite's locks (see restrict_to_owner).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "clock/clock.hpp"
#include "db/migration_sql.hpp"
#include "db/read_connections.hpp"
#include "db/reserve_vfs.hpp"

namespace brix {

// How far Database::run_migrations goes, and whether it logs each step: a scratch schema built
// for comparison stays out of the process log.
struct MigrationTarget {
    int last_version = std::numeric_limits<int>::max();
    bool logged = true;
    // Called before each migration is applied: a long one on a large file keeps its caller's
    // watcher told (the service manager's start time-out).
    std::function<void()> before_each{};
};

// What Database::run_migrations found beyond what it applied.
struct MigrationOutcome {
    // "database schema 51 is newer than this release's 50" when a later release migrated the
    // file: this build runs on it as it is, with whatever of the newer schema it does not know.
    std::optional<std::string> newer_schema;
};

// What Database::open needs beyond the path; the defaults suit production.
struct DatabaseOptions {
    // The hash the seeded administrator account starts with, asked for only when a fresh file
    // is migrated (auth::initial_admin_password_hash); without it a fresh file does not open.
    std::function<std::expected<std::string, std::string>()> admin_password_hash{};
    // Times the waits of lock_timed.
    const Clock* clock = &system_clock();
    // Keeps a space reserve beside the file (db::SpaceReserve), which the shared connection's
    // writes and this open draw on when the file system is full.
    bool space_reserve = false;
    // MigrationTarget::before_each of the migrations open() applies.
    std::function<void()> before_each_migration{};
};

class Database {
public:
    // The locked connection; the lock is released when this goes away.
    class Connection {
    public:
        Connection(std::unique_lock<std::mutex> lock, SQLite::Database& db) : lock_(std::move(lock)), db_(&db) {}
        SQLite::Database& operator*() const { return *db_; }
        SQLite::Database* operator->() const { return db_; }

    private:
        std::unique_lock<std::mutex> lock_;
        SQLite::Database* db_;
    };

    // How many read-only connections read() keeps at most.
    static constexpr std::size_t kReadConnections = 4;
    // Waits for the lock this long or longer are reported by lock_timed.
    static constexpr std::chrono::milliseconds kSlowLockThreshold{250};

    // Opens (creating when missing) the file, sets the pragmas and applies pending migrations.
    static std::expected<std::shared_ptr<Database>, std::string> open(const std::filesystem::path& path,
                                                                      const DatabaseOptions& options = {});

    // Opens another connection on a file with the same flags and pragmas, for the few users
    // that must not share the main one (backups, tools). Throws on failure.
    static SQLite::Database open_connection(const std::filesystem::path& path);

    // Brings the schema up to date: applies, in order, every compiled-in migration above the
    // highest recorded version up to the target's, each in its own transaction. Runs under the
    // lock, in open(). A file of a newer schema than this build knows is left as it is, and said
    // so in the process log (when logged) and the outcome.
    static std::expected<MigrationOutcome, std::string> run_migrations(SQLite::Database& db,
                                                                       const db::MigrationParameter& parameter,
                                                                       const MigrationTarget& target = {});

    Connection lock();
    // A read-only connection with cached statements, for short reads that must not wait for
    // the shared connection. A read sees every write committed before it started.
    db::ReadConnections::Lease read() { return readers_.lease(); }
    // A read-only connection of the caller's own, for a long read (a scan of the track log)
    // that must hold neither the shared lock nor one of the short reads' connections. Throws
    // SQLite::Exception.
    SQLite::Database open_reader() const { return db::open_read_only(path_); }
    // Same as lock(), and warns when the wait was long: a contention canary.
    Connection lock_timed(std::string_view label);

    const std::filesystem::path& path() const { return path_; }
    // What open() found: the file's schema is newer than this build's (MigrationOutcome).
    const std::optional<std::string>& newer_schema() const { return newer_schema_; }

    // The space reserve, when the database keeps one.
    db::SpaceReserve* space_reserve() { return room_ ? &room_->reserve() : nullptr; }
    const db::SpaceReserve* space_reserve() const { return room_ ? &room_->reserve() : nullptr; }

    // room: the file layer the connection was opened through, when it keeps a reserve.
    Database(std::filesystem::path path, SQLite::Database connection, const Clock& clock = system_clock(),
             std::unique_ptr<db::ReserveVfs> room = {});

private:
    // open_connection through the file layer vfs (the default one when null), and makes the
    // files owner-only before SQLite writes into them.
    static SQLite::Database open_first_connection(const std::filesystem::path& path, const char* vfs);

    std::filesystem::path path_;
    const Clock& clock_;
    // Before the connection, which it must outlive.
    std::unique_ptr<db::ReserveVfs> room_;
    std::mutex mutex_;  // guards connection_
    SQLite::Database connection_;
    db::ReadConnections readers_;
    std::optional<std::string> newer_schema_;  // set once by open(), before the database is shared
};

}  // namespace brix
