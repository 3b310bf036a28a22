#include "db/database.hpp"

#include <sqlite3.h>

#include <chrono>

#include "logger/process_log.hpp"

namespace brix {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr const char* kPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA synchronous=NORMAL;";
constexpr std::chrono::milliseconds kSlowLockThreshold{250};

}  // namespace

Database::Database(std::filesystem::path path, SQLite::Database connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

SQLite::Database Database::open_connection(const std::filesystem::path& path) {
    SQLite::Database db(path.string(), kOpenFlags);
    db.exec(kPragmas);
    return db;
}

std::expected<std::shared_ptr<Database>, std::string> Database::open(const std::filesystem::path& path) {
    try {
        return std::make_shared<Database>(path, open_connection(path));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

Database::Connection Database::lock() { return Connection(std::unique_lock(mutex_), connection_); }

Database::Connection Database::lock_timed(std::string_view label) {
    const auto before = std::chrono::steady_clock::now();
    std::unique_lock guard(mutex_);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    if (waited >= kSlowLockThreshold) {
        log::target("brix_server::db")
            ->warn("db: {} waited {} ms on conn lock (threshold {} ms) — contention canary; if this recurs, "
                   "move this caller to a connection pool",
                   label, waited.count(), kSlowLockThreshold.count());
    }
    return Connection(std::move(guard), connection_);
}

}  // namespace brix
