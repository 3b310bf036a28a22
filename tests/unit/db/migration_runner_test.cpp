// Older databases brought to the current schema: adoption, skipped ALTERs, the data migrations
// and the all-or-nothing rule. Fixtures are built here, from the migration texts themselves.
#include "db/database.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "db/migration.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

// Stands in for the bcrypt hash, so fixtures cost nothing to build.
const db::MigrationParameter kFixtureHash = [](std::string_view) -> std::expected<std::string, std::string> {
    return "$2b$12$fixture";
};

// A database file at the given version, as the runner of an older build left it.
void migrate_to(const std::filesystem::path& path, int last_version) {
    // Applies the texts one by one without the runner, and keeps the version table by hand,
    // because apply_migration_sql only runs statements and records nothing.
    SQLite::Database db = Database::open_connection(path);
    db.exec("PRAGMA synchronous=OFF");  // a fixture need not survive a power cut
    db.exec("CREATE TABLE schema_version ( version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL );");
    for (const auto& migration : db::migrations()) {
        // Stopping at the first higher version relies on the list being in ascending order.
        if (migration.version > last_version) break;
        // A failure here returns only from migrate_to. The calling test goes on with a file that
        // stopped at an earlier version.
        ASSERT_TRUE(db::apply_migration_sql(db, migration.sql, kFixtureHash)) << migration.name;
        // Without this row Database::open would not know that the migration has run and would
        // start from a lower version.
        db.exec(fmt::format("INSERT INTO schema_version VALUES ({}, datetime('now'))", migration.version));
    }
}

// NULL is spelled out, so that a missing value shows up as a mismatch and cannot be taken for
// empty text.
std::string text_of(SQLite::Database& db, const std::string& query) {
    const auto value = db.execAndGet(query);
    return value.isNull() ? "NULL" : value.getString();
}

int column_count(SQLite::Database& db, const std::string& table) {
    return db.execAndGet("SELECT count(*) FROM pragma_table_info('" + table + "')").getInt();
}

// Each case builds a file at an older version, edits it with its setup SQL, lets Database::open
// run the remaining migrations and compares the text of one query. The log and the column counts
// show that the whole chain ran, not just the step of interest.
TEST(MigrationRunner, DataMigrationsOnOlderDatabases) {
    struct Case {
        std::string name;
        // The last version already applied. The migration a case is about must have a higher
        // number, or the open would skip it.
        int from_version;
        // Runs against the schema of from_version, so it can use only tables and columns that
        // exist at that point. Empty means the file stays as migrated.
        std::string setup;
        std::string query;
        std::string expected;
    };
    const std::string camera_flags = "SELECT preview_enabled || ',' || osd_enabled FROM camera_config";
    // Several cases come in pairs that differ in one condition. For the camera at 41, a changed
    // callsign is enough to keep both flags. Among the five SSH-key rows only the first matches in
    // full; the others differ in level, source, reason or path, so ids 2 to 5 remain.
    const Case cases[] = {
        {"factory camera at 41 loses preview and OSD", 41, "", camera_flags, "0,0"},
        {"customised camera at 41 keeps both", 41, "UPDATE camera_config SET osd_callsign = 'N123'", camera_flags,
         "1,1"},
        {"intra refresh goes off whatever else changed", 39,
         "UPDATE camera_config SET intra_refresh = 1, adaptive_bitrate = 0, bitrate = 4000000, framerate = "
         "60",
         "SELECT intra_refresh || ',' || adaptive_bitrate FROM camera_config", "0,0"},
        {"adaptive bitrate goes on with the factory bitrates", 40, "UPDATE camera_config SET adaptive_bitrate = 0",
         "SELECT adaptive_bitrate FROM camera_config", "1"},
        {"TCP video output becomes UDP", 43, "UPDATE camera_config SET protocol = 'tcp', destination_port = 6000",
         "SELECT protocol || ',' || destination_port FROM camera_config", "udp,6000"},
        {"MAVLink 1 becomes MAVLink 2 and the rest stays", 46,
         "UPDATE telemetry_config SET enabled = 0, connection_type = 'udp', serial_port = '/dev/ttyAMA0', "
         "baud_rate = 115200, protocol = 'mavlink1', udp_bind_port = 14600, udp_peer_host = '10.0.0.2', "
         "udp_peer_port = 14550",
         "SELECT id || enabled || connection_type || serial_port || baud_rate || protocol || udp_bind_port "
         "|| "
         "udp_peer_host || udp_peer_port FROM telemetry_config",
         "10udp/dev/ttyAMA0115200mavlink21460010.0.0.214550"},
        {"a SIYI URL in capitals switches to passthrough", 33,
         "UPDATE camera_config SET camera_type = 'rtsp', rtsp_url = 'RTSP://192.168.144.25:8554/MAIN.264'",
         "SELECT rtsp_passthrough || osd_enabled || encoder_codec FROM camera_config", "10h265"},
        {"a SIYI URL on another camera type changes nothing", 33,
         "UPDATE camera_config SET rtsp_url = 'rtsp://192.168.144.25:8554/main.264'",
         "SELECT rtsp_passthrough || osd_enabled || encoder_codec FROM camera_config", "01h264"},
        {"R1M preset loses auto-recording", 45,
         "UPDATE camera_config SET camera_type = 'rtsp', rtsp_passthrough = 1, record_on_arm = 1, "
         "max_recording_mins = 30, preview_enabled = 0, rtsp_url = 'rtsp://192.168.144.26/main.264'",
         "SELECT record_on_arm FROM camera_config", "0"},
        {"only the false SSH-key errors are pruned", 44,
         "INSERT INTO system_logs (level, source, message) VALUES "
         "('error', 'ssh-keys', 'zub-ssh-keys list exit 1: /home/zub/.ssh: Read-only file system'), "
         "('warn', 'ssh-keys', 'zub-ssh-keys list exit 1: /home/zub/.ssh: Read-only file system'), "
         "('error', 'other', 'zub-ssh-keys list exit 1: /home/zub/.ssh: Read-only file system'), "
         "('error', 'ssh-keys', 'zub-ssh-keys list exit 1: /home/zub/.ssh: Permission denied'), "
         "('error', 'ssh-keys', 'zub-ssh-keys list exit 1: /tmp: Read-only file system')",
         "SELECT group_concat(id) FROM (SELECT id FROM system_logs ORDER BY id)", "2,3,4,5"},
        {"an existing onboarding row is kept", 6,
         "CREATE TABLE system_config (id INTEGER PRIMARY KEY CHECK (id = 1), onboarding_complete INTEGER NOT "
         "NULL "
         "DEFAULT 0); INSERT INTO system_config VALUES (1, 1)",
         "SELECT onboarding_complete || ',' || vantor_disabled FROM system_config", "1,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir / "zub.db";
        migrate_to(path, c.from_version);
        // The temporary connection closes at the end of this statement, before Database::open
        // takes the file.
        if (!c.setup.empty()) Database::open_connection(path).exec(c.setup);

        // Created after the fixture is built, so that only the messages of the open are counted.
        test::LogCapture log("brix_server::db");
        auto database = Database::open(path);
        ASSERT_TRUE(database) << database.error();
        // One message per version still to run: a file at 41 needs 42 to 52, which makes 11.
        EXPECT_EQ(log.count("db: applying migration "), static_cast<std::size_t>(52 - c.from_version));
        auto db = (*database)->lock();
        // Queries that join columns without a separator are read digit by digit: "10h265" is
        // passthrough 1, OSD 0 and codec h265. In the telemetry case "10udp" is id 1, enabled 0
        // and type udp, and only mavlink1 has changed to mavlink2. One NULL column would turn the
        // whole joined text into NULL.
        EXPECT_EQ(text_of(*db, c.query), c.expected);
        // The final shape must be the same whatever version the file started from.
        EXPECT_EQ(column_count(*db, "camera_config"), 51);
        EXPECT_EQ(column_count(*db, "telemetry_config"), 9);
    }
}

// The cases above show old values being converted; here the schema itself has to refuse new ones.
// Both tables must hold a row for this, since an UPDATE that matches no row raises nothing.
TEST(MigrationRunner, NoCameraRowCanHoldTcpAfterwards) {
    test::TempDir dir;
    migrate_to(dir / "zub.db", 49);
    // A plain connection runs no migrations, so the file is still at version 49 when the updates
    // are tried.
    auto db = Database::open_connection(dir / "zub.db");
    EXPECT_THROW(db.exec("UPDATE camera_config SET protocol = 'tcp'"), SQLite::Exception);
    EXPECT_THROW(db.exec("UPDATE telemetry_config SET protocol = 'mavlink1'"), SQLite::Exception);
}

TEST(MigrationRunner, AdoptsAnUnversionedDatabaseAndSkipsColumnsItHas) {
    test::TempDir dir;
    const auto path = dir / "zub.db";
    {
        // An early build: the first tables, with two user columns added by hand, and no versions.
        auto db = Database::open_connection(path);
        // The first migration creates the tables, but no schema_version table is made. The runner
        // has to recognise the file by its content.
        ASSERT_TRUE(db::apply_migration_sql(db, db::migrations()[0].sql, kFixtureHash));
        // Later migrations add these same two columns, so their ALTERs will meet columns that
        // already exist.
        db.exec("ALTER TABLE users ADD COLUMN token_version INTEGER NOT NULL DEFAULT 0");
        db.exec("ALTER TABLE users ADD COLUMN totp_secret TEXT");
        // A value in the column shows later that skipping the ALTER left the data alone.
        db.exec("UPDATE users SET totp_secret = 'JBFHX9CSUMMI2IFV'");
    }
    test::LogCapture log("brix_server::db");
    auto database = Database::open(path);
    ASSERT_TRUE(database) << database.error();
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "db: adopted pre-existing schema as version 1");
    // The space after the number matters: without it, migrations 10 to 19 would be counted too.
    EXPECT_EQ(log.count("db: applying migration 1 "), 0u);
    // Version 1 is adopted and not run, which leaves 2 to 52, that is 51. A migration whose ALTER
    // is skipped still counts as applied.
    EXPECT_EQ(log.count("db: applying migration "), 51u);
    EXPECT_EQ(log.count("db: migration ALTER skipped (column already exists): "
                        "ALTER TABLE users ADD COLUMN token_version INTEGER NOT NULL DEFAULT 0"),
              1u);
    EXPECT_EQ(log.count("db: migration ALTER skipped (column already exists): ALTER TABLE users ADD COLUMN "
                        "totp_secret TEXT"),
              1u);
    // Together with the two checks above, this means that no other ALTER was skipped.
    EXPECT_EQ(log.count("ALTER skipped"), 2u);

    auto db = (*database)->lock();
    // Versions are unique integers, so 52 of them between 1 and 52 leave no gap.
    EXPECT_EQ(text_of(*db, "SELECT count(*) || ',' || min(version) || ',' || max(version) FROM schema_version"),
              "52,1,52");
    // The fixture hash is still there, so the user row written by the first migration was neither
    // replaced nor hashed again.
    EXPECT_EQ(text_of(*db, "SELECT password_hash || ',' || totp_secret FROM users"), "$2b$12$fixture,JBFHX9CSUMMI2IFV");
    EXPECT_EQ(column_count(*db, "camera_config"), 51);
}

TEST(MigrationRunner, AFailingMigrationIsRolledBackWholeAndStopsTheOpen) {
    // A users table alone is adopted as version 1, but migration 5 then finds no camera_config
    // to rebuild.
    test::TempDir dir;
    const auto path = dir / "zub.db";
    // The users table is what gets the file adopted. With version 1 taken as done, nothing creates
    // the other tables of that version.
    Database::open_connection(path).exec("CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT NOT NULL)");

    test::LogCapture log("brix_server::db");
    auto database = Database::open(path);
    ASSERT_FALSE(database);
    // The error names the version, the migration and SQLite's own text, so a failed start can be
    // traced to one step.
    EXPECT_NE(database.error().find("migration 5 (005_sim_transports): no such table: camera_config"),
              std::string::npos)
        << database.error();
    EXPECT_EQ(log.count("db: adopted pre-existing schema as version 1"), 1u);
    EXPECT_EQ(log.count("db: migration 4 applied"), 1u);
    EXPECT_EQ(log.count("db: migration 5 applied"), 0u);

    // Opened without migrating, to look at what the failed open left on disk.
    auto db = Database::open_connection(path);
    // Each migration is kept or undone on its own: 1 to 4 stay recorded, and 5 leaves no row.
    EXPECT_EQ(text_of(db, "SELECT group_concat(version) FROM (SELECT version FROM schema_version ORDER BY version)"),
              "1,2,3,4");
    EXPECT_EQ(text_of(db, "SELECT count(*) FROM sqlite_master WHERE name = 'camera_config_new'"), "0")
        << "the statements before the failing one are rolled back too";
    // Two columns from the CREATE TABLE above and one that was added since.
    EXPECT_EQ(column_count(db, "users"), 3) << "migration 3 stays applied";
}

TEST(MigrationRunner, AppliesNothingAboveTheHighestVersion) {
    struct Case {
        std::string name;
        std::string setup;
        std::optional<std::string> newer;
    };
    // Taken from the list, so the cases hold when a migration is added, as long as the last entry
    // has the highest version.
    const int known = db::migrations().back().version;
    const Case cases[] = {
        // Used as it is, and said so: its columns may not be the ones this build reads.
        {"a newer build's database opens as it is",
         fmt::format("INSERT INTO schema_version VALUES ({}, datetime('now'))", known + 1),
         fmt::format("database schema {} is newer than this release's {}", known + 1, known)},
        // Only versions above the highest recorded one count; a gap below is not filled.
        {"a gap below the highest version stays", "DELETE FROM schema_version WHERE version = 30", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        migrate_to(dir / "zub.db", known);
        // The file is at the highest known version before the setup changes its version table.
        Database::open_connection(dir / "zub.db").exec(c.setup);
        test::LogCapture log("brix_server::db");
        auto database = Database::open(dir / "zub.db");
        ASSERT_TRUE(database) << database.error();
        // Only the first case has a version above the known one. With version 30 deleted, the
        // highest is still the known one, so nothing is reported.
        EXPECT_EQ((*database)->newer_schema(), c.newer);
        // The whole log is compared, so an "applying migration" message would fail either case.
        EXPECT_EQ(log.messages(), c.newer ? std::vector<std::string>{"db: " + *c.newer} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace brix
