// A small set of read-only connections on the database file, each keeping its prepared
// statements, for the single-row reads of hot paths (the request gate's token-owner lookup,
// the variant report, sign-in lookups). In WAL mode a reader never waits for the writer, so
// these reads go on while the shared connection is held by a long write or a password check.
//
// Any thread may lease a connection; a lease belongs to its thread until it goes away. The
// mutex guards the list of idle connections only; no statement runs under it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace brix::db {

// A read-only connection on the database file. Throws SQLite::Exception.
SQLite::Database open_read_only(const std::filesystem::path& path);

// One read-only connection and the statements prepared on it, keyed by their text.
class ReadConnection {
public:
    explicit ReadConnection(const std::filesystem::path& path);

    // A statement of one query, reset and unbound when it goes away, so no read transaction
    // outlives the caller's use and the next caller binds afresh.
    class Query {
    public:
        explicit Query(SQLite::Statement& statement) : statement_(&statement) {}
        ~Query();
        Query(const Query&) = delete;
        Query& operator=(const Query&) = delete;
        SQLite::Statement& operator*() const { return *statement_; }
        SQLite::Statement* operator->() const { return statement_; }

    private:
        SQLite::Statement* statement_;
    };

    // Prepares sql on first use. Throws SQLite::Exception.
    Query query(const char* sql);

private:
    SQLite::Database connection_;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

class ReadConnections {
public:
    // Opened on first demand, at most `size` of them.
    ReadConnections(std::filesystem::path path, std::size_t size);

    // A connection of the set, back to it when the lease goes away.
    class Lease {
    public:
        Lease(ReadConnections& owner, std::unique_ptr<ReadConnection> connection)
            : owner_(&owner), connection_(std::move(connection)) {}
        ~Lease();
        Lease(Lease&& other) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ReadConnection& operator*() const { return *connection_; }
        ReadConnection* operator->() const { return connection_.get(); }

    private:
        ReadConnections* owner_;
        std::unique_ptr<ReadConnection> connection_;
    };

    // Waits while every connection is leased. Throws SQLite::Exception when a new one cannot open.
    Lease lease();

private:
    void give_back(std::unique_ptr<ReadConnection> connection);

    const std::filesystem::path path_;
    const std::size_t size_;
    std::mutex mutex_;
    std::condition_variable idle_changed_;
    std::vector<std::unique_ptr<ReadConnection>> idle_;  // guarded by mutex_
    std::size_t opened_ = 0;                             // guarded by mutex_
};

}  // namespace brix::db
