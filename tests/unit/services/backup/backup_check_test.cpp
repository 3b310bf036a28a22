/*
 * Hands check_backup a file and the page size expected of it, then compares the returned schema
 * version or the refusal text. The accepted files are one database after each migration in turn
 * and an unaltered backup. The refused ones are backups changed by SQL or by a write into the file
 * header, and a database holding nothing but a version table. The newest version number comes from
 * the migration list, so a further migration needs no new number here.
 */
#include "services/backup/backup_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <SQLiteCpp/Database.h>

#include "db/database.hpp"
#include "db/migration.hpp"
#include "services/backup/sqlite_backup.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::backup {
namespace {

namespace fs = std::filesystem;

constexpr int kLivePageSize = 4096;

int newest_version() {
    return db::migrations().back().version;
}

// Builds the refusal text around the newest version, as the backups under test are made from a
// fully migrated database.
std::string mismatch(const std::string& difference) {
    return "Backup schema does not match version " + std::to_string(newest_version()) + ": " + difference;
}

class BackupCheck : public testing::Test {
protected:
    // A backup of a freshly migrated database, altered by `sql` on a connection of its own.
    fs::path backup(const std::string& sql = {}) const {
        auto made = sqlite_backup::create_backup(live_->path(), dir_ / "backups");
        EXPECT_TRUE(made) << made.error();
        // The connection is a temporary that closes at the end of this statement, so the change is
        // finished before the path is returned. Only the copy is altered; the live database stays
        // as migrated for the next case.
        if (!sql.empty()) SQLite::Database(made->path, SQLite::OPEN_READWRITE).exec(sql);
        return made->path;
    }

    test::TempDir dir_;
    // Must stay below dir_: its initialiser needs the directory, and members are destroyed in
    // reverse order, so the database goes before its directory.
    std::shared_ptr<Database> live_ = test::open_migrated_database(dir_ / "zub.db");
};

// The check is its own test: every schema the migrations make, on a file as the server makes
// it, migration by migration as a device upgrades, is one the check takes at that version.
TEST_F(BackupCheck, TakesTheSchemaOfEveryVersionTheMigrationsMake) {
    const auto file = dir_ / "upgraded.db";
    auto db = Database::open_connection(file);
    // Answers with the same text whatever parameter a migration asks for.
    const db::MigrationParameter parameter = [](std::string_view) -> std::expected<std::string, std::string> {
        return std::string("hash");
    };
    for (const auto& migration : db::migrations()) {
        SCOPED_TRACE(migration.name);
        // The same connection is kept through the loop, so each pass stops at the next version and
        // upgrades the file left by the pass before.
        ASSERT_TRUE(Database::run_migrations(db, parameter, {.last_version = migration.version}));
        // Moves the pages in the write-ahead log into the main file and empties the log, so that
        // the file itself holds this version's schema when it is checked.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const auto checked = check_backup(file, kLivePageSize);
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(*checked, migration.version);
    }
    const auto live = check_backup(backup(), kLivePageSize);
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ(*live, newest_version());
}

TEST_F(BackupCheck, RefusesAnySchemaTheMigrationsDoNotMake) {
    // A line break in a name comes out as a question mark in the message. The last case leaves
    // write-ahead logging first, because SQLite does not change the page size on VACUUM in that
    // mode.
    const std::pair<std::string, std::string> cases[] = {
        {"CREATE TRIGGER steal AFTER INSERT ON system_logs BEGIN UPDATE users SET password_hash = 'x'; END",
         mismatch("unexpected trigger 'steal'")},
        {"CREATE TABLE extra (x)", mismatch("unexpected table 'extra'")},
        {"CREATE VIEW everyone AS SELECT username FROM users", mismatch("unexpected view 'everyone'")},
        {"DROP INDEX idx_system_logs_created_at", mismatch("missing index 'idx_system_logs_created_at'")},
        {"CREATE INDEX idx_users_role ON users(role)", mismatch("unexpected index 'idx_users_role'")},
        {"ALTER TABLE users ADD COLUMN note TEXT", mismatch("table 'users' has an unexpected column 'note'")},
        {"ALTER TABLE users DROP COLUMN totp_last_step", mismatch("table 'users' lacks column 'totp_last_step'")},
        {"CREATE TABLE \"odd\nname\" (x)", mismatch("unexpected table 'odd?name'")},
        {"PRAGMA journal_mode = DELETE; PRAGMA page_size = 512; VACUUM",
         "Backup page size 512 does not match the database's page size 4096"},
    };
    for (const auto& [sql, text] : cases) {
        SCOPED_TRACE(sql);
        const auto checked = check_backup(backup(sql), kLivePageSize);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), text);
    }
}

// SQLite reads an unknown encoding field as UTF-8, but refuses the file once it is the live one.
TEST_F(BackupCheck, RefusesATextEncodingFieldOtherThanUtf8) {
    const auto file = backup();
    {
        std::fstream header(file, std::ios::in | std::ios::out | std::ios::binary);
        // The SQLite header keeps the text encoding at byte 56 as a four-byte big-endian number,
        // with 1 for UTF-8. The bytes written here read as 0x5b000000, which is the 1526726656 in
        // the message.
        header.seekp(56);
        header.write("\x5b\0\0\0", 4);
    }
    const auto checked = check_backup(file, kLivePageSize);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "Backup text encoding 1526726656 is not UTF-8");
}

TEST_F(BackupCheck, RefusesAFileHoldingOnlyTheVersionTable) {
    const auto file = dir_ / "versions-only.db";
    SQLite::Database(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
        .exec(
            "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL); "
            "INSERT INTO schema_version VALUES (" +
            std::to_string(newest_version()) + ", 'x')");
    const auto checked = check_backup(file, kLivePageSize);
    ASSERT_FALSE(checked);
    // Only the start of the message is compared, so the test does not depend on which of the
    // missing tables is named.
    EXPECT_TRUE(checked.error().starts_with(mismatch("missing table '"))) << checked.error();
}

}  // namespace
}  // namespace brix::backup
