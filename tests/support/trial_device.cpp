/*
 * Builds a release tree and a migrated database under a temporary root, then lets a test change
 * and inspect them. Ordinary writes go through a connection that is closed again, while run_trial
 * goes through a forked child that exits without closing its own, which is how its data stays in
 * the WAL. The reading methods each open a fresh read-only connection, so they report what is
 * committed on disk and not the state of some earlier handle.
 */
#include "support/trial_device.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "db/database.hpp"
#include "db/migration.hpp"
#include "support/test_database.hpp"

namespace brix::test {

namespace fs = std::filesystem;

TrialDevice::TrialDevice() {
    root_.write("factory/version", "2026-01-01\n");
    root_.write("state/releases/2026-02-01/version", "2026-02-01\n");
    // Both link targets are relative to state/, where the links are, so "../factory" leads to the
    // root's factory directory. The links come after the writes because create_symlink makes no
    // missing parent directory.
    fs::create_symlink("../factory", state() / "confirmed");
    fs::create_symlink("releases/2026-02-01", state() / "current");
    fs::create_directories(db().parent_path());
    open_migrated_database(db());
    exec(
        "CREATE TABLE device_notes (id INTEGER PRIMARY KEY, note TEXT NOT NULL);"
        "INSERT INTO device_notes (note) VALUES ('a'), ('b'), ('c'), ('d'), ('e');");
}

int TrialDevice::schema() {
    return db::migrations().back().version;
}

void TrialDevice::exec(const std::string& sql) const {
    Database::open_connection(db()).exec(sql);
}

void TrialDevice::exec_and_crash(const std::string& sql) const {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            // Left undeleted on purpose: the destructor would close the database, and closing the
            // last connection checkpoints the WAL and removes it.
            auto* connection = new SQLite::Database(Database::open_connection(db()));
            connection->exec(sql);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the crashing writer failed");
}

void TrialDevice::run_trial() const {
    // The schema change commits as one transaction; the last insert commits by itself and takes
    // device_notes from five rows to eight.
    exec_and_crash(
        fmt::format("BEGIN; CREATE TABLE trial_items (id INTEGER PRIMARY KEY); INSERT INTO trial_items VALUES (1), (2);"
                    "INSERT INTO schema_version VALUES ({}, datetime('now')); COMMIT;"
                    "INSERT INTO device_notes (note) VALUES ('f'), ('g'), ('h');",
                    schema() + 1));
}

int TrialDevice::schema_of_database() const {
    SQLite::Database reader(db().string(), SQLite::OPEN_READONLY);
    return reader.execAndGet("SELECT MAX(version) FROM schema_version").getInt();
}

std::int64_t TrialDevice::rows(const std::string& table) const {
    SQLite::Database reader(db().string(), SQLite::OPEN_READONLY);
    if (!reader.tableExists(table)) return -1;
    return reader.execAndGet("SELECT count(*) FROM " + table).getInt64();
}

std::string TrialDevice::quick_check() const {
    SQLite::Database reader(db().string(), SQLite::OPEN_READONLY);
    return reader.execAndGet("PRAGMA quick_check").getString();
}

}  // namespace brix::test
