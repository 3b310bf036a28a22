// A device with an update on trial, for the tests of the database copy its trial keeps: the
// release tree (the factory release confirmed, releases/2026-02-01 current) and the server's
// database, migrated to this build's schema, holding five rows of the device's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace brix::test {

class TrialDevice {
public:
    TrialDevice();

    std::filesystem::path state() const { return root_ / "state"; }
    std::filesystem::path factory() const { return root_ / "factory"; }
    std::filesystem::path release() const { return root_ / "state/releases/2026-02-01"; }
    std::filesystem::path db() const { return root_ / "data/zub.db"; }
    // This build's last migration: the database's schema before the trial.
    static int schema();

    // One write through a connection of its own, closed after it.
    void exec(const std::string& sql) const;
    // The same by a process that dies before it closes the database, as a crashing server does:
    // what it wrote is left in the WAL.
    void exec_and_crash(const std::string& sql) const;
    // What a release migrating the database does: schema + 1, a new table of two rows, and three
    // more rows in the device's table.
    void run_trial() const;

    // The database as a fresh reader sees it: its schema, its row count in a table (-1 when the
    // table is missing), and SQLite's verdict on it.
    int schema_of_database() const;
    std::int64_t rows(const std::string& table) const;
    std::string quick_check() const;

    TempDir root_;
};

}  // namespace brix::test
