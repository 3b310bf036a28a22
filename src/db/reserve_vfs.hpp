// An SQLite file layer (VFS) over the system's default one for the database's own connection:
// a write that finds its file system full gives back a step of the space reserve and is tried
// again, so the statement goes through instead of failing, until the reserve is spent. That
// covers every writer of the database alike (the track log, the application log, the audit, a
// sign-in), wherever its statement runs.
// It owns the reserve. Registered with SQLite under a name of its own for as long as it lives; it
// must outlive every connection opened through it. The reserve is used from whichever thread runs
// a statement.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "db/space_reserve.hpp"

namespace brix::db {

class ReserveVfs {
public:
    // The reserve in dir (see SpaceReserve). Throws std::runtime_error when SQLite refuses it.
    explicit ReserveVfs(const std::filesystem::path& dir);
    ReserveVfs(const ReserveVfs&) = delete;
    ReserveVfs& operator=(const ReserveVfs&) = delete;
    ~ReserveVfs();

    // The name to open a connection with.
    const char* name() const { return name_.c_str(); }

    SpaceReserve& reserve() { return reserve_; }
    const SpaceReserve& reserve() const { return reserve_; }
    sqlite3_vfs* base() const { return base_; }

private:
    SpaceReserve reserve_;
    sqlite3_vfs* base_;
    std::string name_;
    sqlite3_vfs vfs_{};
};

}  // namespace brix::db
