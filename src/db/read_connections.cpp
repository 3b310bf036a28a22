/*
 * Lends out read-only connections, opening them on demand up to a fixed number. A lease takes an
 * idle connection or claims a place for a new one, queries through statements cached on it, and
 * hands it back on destruction, which wakes one waiter. The set must therefore outlive its leases.
 */
#include "db/read_connections.hpp"

#include <sqlite3.h>

namespace brix::db {
namespace {

// NOMUTEX turns off SQLite's own locking on the connection, so two threads must not use one at the
// same time.
constexpr int kReadFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// A reader waits only for WAL recovery or a checkpoint that truncates; the shared connection's
// busy time-out bounds that too.
constexpr const char* kReadPragmas = "PRAGMA busy_timeout=5000;";

}  // namespace

SQLite::Database open_read_only(const std::filesystem::path& path) {
    SQLite::Database connection(path.string(), kReadFlags);
    connection.exec(kReadPragmas);
    return connection;
}

ReadConnection::ReadConnection(const std::filesystem::path& path) : connection_(open_read_only(path)) {}

ReadConnection::Query::~Query() {
    // Resetting comes first because it ends the read; tryReset reports failure by its result, and
    // a destructor must not throw.
    statement_->tryReset();
    try {
        statement_->clearBindings();
    } catch (const SQLite::Exception&) {
        // Fails only on misuse of the statement handle.
    }
}

// Two live queries of the same text on one connection would share a statement and disturb each
// other.
ReadConnection::Query ReadConnection::query(const char* sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end())
        found = statements_.emplace(sql, std::make_unique<SQLite::Statement>(connection_, sql)).first;
    return Query(*found->second);
}

ReadConnections::ReadConnections(std::filesystem::path path, std::size_t size)
    : path_(std::move(path)), size_(size == 0 ? 1 : size) {}

ReadConnections::Lease::~Lease() {
    // A moved-from lease holds null and returns nothing.
    if (connection_) owner_->give_back(std::move(connection_));
}

ReadConnections::Lease ReadConnections::lease() {
    {
        std::unique_lock lock(mutex_);
        idle_changed_.wait(lock, [this] { return !idle_.empty() || opened_ < size_; });
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(connection));
        }
        // Claimed before the lock is released, so threads opening at the same time cannot exceed
        // size_. A failed open gives the place back.
        ++opened_;
    }
    // Opened outside the lock: other leases go on meanwhile.
    try {
        return Lease(*this, std::make_unique<ReadConnection>(path_));
    } catch (...) {
        std::lock_guard lock(mutex_);
        --opened_;
        idle_changed_.notify_one();
        throw;
    }
}

void ReadConnections::give_back(std::unique_ptr<ReadConnection> connection) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }
    idle_changed_.notify_one();
}

}  // namespace brix::db
