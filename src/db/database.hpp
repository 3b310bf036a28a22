// The one SQLite connection the whole process shares, behind one mutex. Every user holds the
// lock for its whole unit of work; SQLite's own mutex is off, so this lock is the only
// serialisation. Any thread may lock it; nothing else is locked while holding it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

namespace brix {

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

    // Opens (creating when missing) the file, sets the pragmas and applies pending migrations.
    static std::expected<std::shared_ptr<Database>, std::string> open(const std::filesystem::path& path);

    // Opens another connection on a file with the same flags and pragmas, for the few users
    // that must not share the main one (retention, backups).
    static SQLite::Database open_connection(const std::filesystem::path& path);

    Connection lock();
    // Same as lock(), and warns when the wait was long: a contention canary.
    Connection lock_timed(std::string_view label);

    const std::filesystem::path& path() const { return path_; }

    Database(std::filesystem::path path, SQLite::Database connection);

private:
    std::filesystem::path path_;
    std::mutex mutex_;  // guards connection_
    SQLite::Database connection_;
};

}  // namespace brix
