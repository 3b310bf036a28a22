// The schema a fresh install ends with, compared column by column with what the database reports.
#include "db/database.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <ranges>

#include <SQLiteCpp/Statement.h>
#include <fmt/ranges.h>

#include "auth/initial_admin_password.hpp"
#include "auth/password_hash.hpp"
#include "db/migration.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

// A table as the tests see it: the column texts are compared as a whole list, so a changed order
// fails as much as a changed type, while the checks are counted and then searched for as exact
// pieces of the stored CREATE statement, spacing included. "CHECK (id = 1)" and "CHECK(role IN
// ..." therefore keep the spacing of their own table.
struct TableShape {
    std::vector<std::string> columns;  // "name TYPE [NN] [default] [PK]", in order on disk
    std::vector<std::string> checks;   // every CHECK of the table
};

// Built on the first call and shared afterwards, so the iterators from find() and end() in two
// separate calls belong to one map and may be compared. A default is written as SQLite reports it:
// text keeps its quotes, and an expression such as datetime('now') comes without the parentheses
// around it. PK does not imply NN, because SQLite reports the not-null flag only where the column
// declares it.
const std::map<std::string, TableShape>& final_tables() {
    static const std::map<std::string, TableShape> tables{
        {"schema_version", {{"version INTEGER PK", "applied_at TEXT NN"}, {}}},
        {"users",
         {{"id TEXT PK", "username TEXT NN", "password_hash TEXT NN", "role TEXT NN 'readonly'",
           "password_changed INTEGER NN 0", "created_at TEXT NN datetime('now')", "updated_at TEXT NN datetime('now')",
           "token_version INTEGER NN 0", "totp_secret TEXT", "totp_last_step INTEGER"},
          {"CHECK(role IN ('admin', 'readonly'))"}}},
        {"camera_config",
         {{"id INTEGER PK",
           "enabled INTEGER NN 0",
           "camera_type TEXT NN 'rpicam'",
           "resolution_width INTEGER NN 1280",
           "resolution_height INTEGER NN 720",
           "framerate INTEGER NN 30",
           "bitrate INTEGER NN 2000000",
           "protocol TEXT NN 'udp'",
           "destination_host TEXT NN '127.0.0.1'",
           "destination_port INTEGER NN 5600",
           "hls_enabled INTEGER NN 1",
           "custom_pipeline TEXT",
           "thermal_palette TEXT 'ironbow'",
           "thermal_device TEXT '/dev/video0'",
           "keyframe_interval INTEGER NN 2",
           "fec_enabled INTEGER NN 0",
           "fec_percentage INTEGER NN 25",
           "adaptive_bitrate INTEGER NN 0",
           "min_bitrate INTEGER NN 500000",
           "max_bitrate INTEGER NN 5000000",
           "intra_refresh INTEGER NN 1",
           "srt_latency INTEGER NN 150",
           "srt_passphrase TEXT",
           "rtp_listen_port INTEGER NN 5600",
           "flip_horizontal INTEGER NN 0",
           "flip_vertical INTEGER NN 0",
           "usb_device TEXT",
           "tuning_file TEXT",
           "osd_enabled INTEGER NN 0",
           "osd_callsign TEXT NN ''",
           "osd_font_size TEXT NN 'medium'",
           "camera_zoom REAL NN 1.0",
           "encoder_speed_preset TEXT NN 'ultrafast'",
           "encoder_h264_profile TEXT NN 'baseline'",
           "encoder_codec TEXT NN 'h264'",
           "preview_enabled INTEGER NN 0",
           "recording_prefix TEXT NN ''",
           "osd_custom_text TEXT NN ''",
           "preview_resolution TEXT NN '360p'",
           "preview_quality INTEGER NN 45",
           "source_resolution TEXT NN '720p'",
           "rtsp_url TEXT",
           "record_on_arm INTEGER NN 0",
           "max_recording_mins INTEGER NN 0",
           "periodic_snapshot_secs INTEGER NN 0",
           "rtsp_passthrough INTEGER NN 0",
           "passthrough_browser_preview INTEGER NN 0",
           "passthrough_inference INTEGER NN 0",
           "lens_fov_deg INTEGER NN 0",
           "rpicam_camera_name TEXT",
           "v4l2_standard TEXT"},
          {"CHECK (id = 1)", "CHECK(protocol IN ('udp', 'srt', 'rtsp'))"}}},
        {"telemetry_config",
         {{"id INTEGER PK", "enabled INTEGER NN 0", "connection_type TEXT NN 'serial'",
           "serial_port TEXT NN '/dev/ttyACM0'", "baud_rate INTEGER NN 57600", "protocol TEXT NN 'mavlink2'",
           "udp_bind_port INTEGER NN 14560", "udp_peer_host TEXT", "udp_peer_port INTEGER"},
          {"CHECK (id = 1)", "CHECK(connection_type IN ('serial', 'tcp', 'udp'))", "CHECK(protocol = 'mavlink2')"}}},
        {"telemetry_endpoints",
         {{"id TEXT PK", "name TEXT NN", "host TEXT NN", "port INTEGER NN", "protocol TEXT NN 'udp'",
           "enabled INTEGER NN 1"},
          {"CHECK(protocol IN ('udp', 'tcp'))"}}},
        {"vpn_config",
         {{"id INTEGER PK", "vpn_type TEXT", "enabled INTEGER NN 0", "zerotier_network_id TEXT",
           "tailscale_auth_key TEXT"},
          {"CHECK (id = 1)", "CHECK(vpn_type IN ('zerotier', 'tailscale'))"}}},
        {"network_config",
         {{"id INTEGER PK", "interface TEXT NN 'eth0'", "dynamic_dns_enabled INTEGER NN 0", "ddns_provider TEXT",
           "ddns_hostname TEXT", "ddns_username TEXT", "ddns_password TEXT"},
          {"CHECK (id = 1)"}}},
        {"system_logs",
         {{"id INTEGER PK", "level TEXT NN", "source TEXT NN", "message TEXT NN", "created_at TEXT NN datetime('now')"},
          {"CHECK(level IN ('info', 'warn', 'error'))"}}},
        {"telemetry_log",
         {{"id INTEGER PK", "ts TEXT NN strftime('%Y-%m-%dT%H:%M:%fZ', 'now')", "lat REAL NN 0.0", "lon REAL NN 0.0",
           "alt REAL NN 0.0", "relative_alt REAL NN 0.0", "vx REAL NN 0.0", "vy REAL NN 0.0", "vz REAL NN 0.0",
           "hdg REAL NN 0.0", "fix_type INTEGER NN 0", "satellites INTEGER NN 0", "battery_pct REAL NN 0.0",
           "flight_mode TEXT NN ''", "armed INTEGER NN 0"},
          {}}},
        {"system_config",
         {{"id INTEGER PK", "onboarding_complete INTEGER NN 0", "vantor_disabled INTEGER NN 1"}, {"CHECK (id = 1)"}}},
        {"audit_log",
         {{"id INTEGER PK", "ts TEXT NN", "actor TEXT NN", "action TEXT NN", "target TEXT", "ip TEXT"}, {}}},
        {"flight_notes", {{"start_ts TEXT PK", "note TEXT NN", "updated_at TEXT NN CURRENT_TIMESTAMP"}, {}}},
        {"flight_walk",
         {{"id INTEGER PK", "token INTEGER NN", "first_row_id INTEGER NN", "resume_id INTEGER NN", "resume_ts TEXT NN"},
          {"CHECK (id = 1)"}}},
        {"walked_flights",
         {{"first_row_id INTEGER PK", "last_row_id INTEGER NN", "start_ts TEXT NN", "end_ts TEXT NN",
           "duration_s REAL NN", "samples INTEGER NN", "min_alt REAL NN", "max_alt REAL NN", "max_groundspeed REAL NN",
           "flight_modes TEXT NN", "distance_m REAL NN", "end_reason TEXT NN"},
          {}}},
        {"backup_powered_time", {{"id INTEGER PK", "seconds INTEGER NN"}, {"CHECK (id = 1)"}}},
        {"stamp_moves",
         {{"id INTEGER PK", "table_name TEXT NN", "next_id INTEGER NN", "last_id INTEGER NN", "shift_ms INTEGER NN"},
          {}}},
        {"camera_rtsp_sources",
         {{"id INTEGER PK", "label TEXT NN", "url TEXT NN", "encoder_codec TEXT NN 'h264'",
           "rtsp_passthrough INTEGER NN 1", "created_at INTEGER NN strftime('%s','now')",
           "updated_at INTEGER NN strftime('%s','now')"},
          {"CHECK(encoder_codec IN ('h264', 'h265'))"}}},
    };
    return tables;
}

// Named indexes and the part of their definition after the name.
const std::map<std::string, std::string> kFinalIndexes{
    {"idx_users_username", "ON users(username)"},
    {"idx_system_logs_created_at", "ON system_logs(created_at DESC)"},
    {"idx_system_logs_level", "ON system_logs(level)"},
    {"idx_telemetry_log_ts", "ON telemetry_log (ts DESC)"},
    {"audit_log_ts_idx", "ON audit_log(ts DESC)"},
    {"idx_camera_rtsp_sources_updated_at", "ON camera_rtsp_sources(updated_at DESC)"},
};

std::vector<std::string> columns_of(SQLite::Database& db, const std::string& table) {
    std::vector<std::string> columns;
    SQLite::Statement query(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
    query.bind(1, table);
    while (query.executeStep()) {
        std::string column = query.getColumn(0).getString() + " " + query.getColumn(1).getString();
        if (query.getColumn(2).getInt() != 0) column += " NN";
        // NULL here means that no default is declared. A default of empty text is reported as two
        // quote characters, so osd_callsign still ends in '' and differs from a column without a
        // default.
        if (!query.getColumn(3).isNull()) column += " " + query.getColumn(3).getString();
        // pk is the column's position within the primary key, counted from 1, and 0 outside it,
        // hence the test against zero.
        if (query.getColumn(4).getInt() != 0) column += " PK";
        columns.push_back(column);
    }
    return columns;
}

// Counts case-sensitive matches, and overlapping ones too, because the search resumes one
// character after the last hit: "aa" is found twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Every column of row id 1 holds its declared default, except the ones given.
void expect_defaults_except(SQLite::Database& db, const std::string& table,
                            const std::map<std::string, std::string>& exceptions) {
    // The id is left out because it holds 1 without having a default, and would otherwise be
    // compared with NULL.
    SQLite::Statement columns(db, "SELECT name, dflt_value FROM pragma_table_info(?1) WHERE name != 'id'");
    columns.bind(1, table);
    while (columns.executeStep()) {
        const std::string name = columns.getColumn(0).getString();
        // A column without a default is expected to be NULL, as an insert that does not name it
        // leaves it.
        std::string expected = columns.getColumn(1).isNull() ? "NULL" : columns.getColumn(1).getString();
        // The replacement goes into the query as SQL, just like the declared default, so a text
        // value would have to bring its own quotes.
        if (auto it = exceptions.find(name); it != exceptions.end()) expected = it->second;
        // IS gives 1 when both sides are NULL, where = would give NULL and read as 0. For
        // adaptive_bitrate the query becomes SELECT adaptive_bitrate IS 1 FROM camera_config WHERE
        // id = 1. Names and expressions cannot be bound, so they are joined into the text; the row
        // itself has to exist.
        const auto matches = db.execAndGet("SELECT " + name + " IS " + expected + " FROM " + table + " WHERE id = 1");
        EXPECT_EQ(matches.getInt(), 1) << table << "." << name << " should be " << expected;
    }
}

// Ties each migration's place in the list to its version and to the number in its name, so an
// inserted, dropped or swapped entry shows up here.
TEST(MigrationList, RunsFrom1To52WithoutGaps) {
    const auto list = db::migrations();
    // Stops the test on a wrong size, since the fixed positions up to list[51] below would
    // otherwise read past the end of a shorter list.
    ASSERT_EQ(list.size(), 52u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].version, static_cast<int>(i) + 1);
        // Three digits and an underscore make the four characters compared: index 8 must give
        // "009_" and index 51 "052_".
        EXPECT_EQ(list[i].name.substr(0, 4), fmt::format("{:03}_", i + 1));
    }
    EXPECT_EQ(list[0].name, "001_init");
    EXPECT_EQ(list[47].name, "048_camera_rtsp_sources");
    EXPECT_EQ(list[48].name, "049_users_totp_last_step");
    EXPECT_EQ(list[49].name, "050_flight_walk");
    EXPECT_EQ(list[50].name, "051_backup_powered_time");
    EXPECT_EQ(list[51].name, "052_stamp_moves");
}

TEST(FreshDatabase, HoldsTheFinalSchemaAndSeedRows) {
    test::TempDir dir;
    test::ScopedEnv env;
    // The spaces at both ends matter: the check with verify_password further down passes only if
    // they reached the hash. The variable has to be set before the database is opened, because
    // that is when the admin account is made.
    env.set("ZUB_INITIAL_ADMIN_PASSWORD", "  correct horse  ");
    auto database = Database::open(dir / "zub.db", {.admin_password_hash = auth::initial_admin_password(dir.path())});
    ASSERT_TRUE(database) << database.error();
    // One lock is held to the end of the test, and every statement below runs through it. Being
    // declared last, it is released before the database closes and the directory goes.
    auto db = (*database)->lock();

    std::vector<std::string> tables;
    SQLite::Statement list(*db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (list.executeStep()) {
        const std::string name = list.getColumn(0).getString();
        tables.push_back(name);
        // SQLite creates this table itself for AUTOINCREMENT columns, so it has no expected shape.
        // It has already been added to the names, which is why the total below is one higher.
        if (name == "sqlite_sequence") continue;
        const auto shape = final_tables().find(name);
        // An unknown table has to end the test here, because the next lines read through the
        // iterator.
        ASSERT_NE(shape, final_tables().end()) << "unexpected table " << name;
        EXPECT_EQ(columns_of(*db, name), shape->second.columns) << name;
        const std::string sql = list.getColumn(1).getString();
        // Count and search work together: the count catches a constraint that was added, the
        // search one whose wording changed.
        EXPECT_EQ(occurrences(sql, "CHECK"), shape->second.checks.size()) << sql;
        for (const auto& check : shape->second.checks) EXPECT_NE(sql.find(check), std::string::npos) << check;
        EXPECT_EQ(occurrences(sql, "REFERENCES"), 0u) << sql;
    }
    // Every name seen was found in the map and names are unique in sqlite_master, so equal totals
    // also prove that no expected table is missing.
    EXPECT_EQ(tables.size(), final_tables().size() + 1) << "tables and sqlite_sequence";

    std::map<std::string, std::string> indexes;
    // Indexes that SQLite makes for primary keys and UNIQUE columns have no SQL text. This
    // condition drops them and leaves those with a CREATE INDEX statement.
    SQLite::Statement index_list(*db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    while (index_list.executeStep()) indexes[index_list.getColumn(0).getString()] = index_list.getColumn(1).getString();
    // The size has to be compared before the loop, since indexes[name] adds an empty entry for a
    // name that is missing.
    EXPECT_EQ(indexes.size(), kFinalIndexes.size());
    for (const auto& [name, definition] : kFinalIndexes) {
        // Only the text after the index name is compared. A missing index reads as an empty
        // string, which cannot end with the definition, so it fails here too.
        EXPECT_TRUE(indexes[name].ends_with(definition)) << name << ": " << indexes[name];
    }
    EXPECT_EQ(db->execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'").getInt(), 0);
    // A TEXT primary key and a UNIQUE column each get an automatic index, whereas an INTEGER
    // PRIMARY KEY is the row id and gets none. Two for users thus shows that both constraints are
    // in force.
    EXPECT_EQ(db->execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'users' "
                             "AND name LIKE 'sqlite_autoindex_%'")
                  .getInt(),
              2)
        << "primary key and unique username";

    // The inner query fixes the order before the versions are joined. iota(1, 53) excludes its
    // end, so both sides read "1,2,...,52".
    EXPECT_EQ(db->execAndGet("SELECT group_concat(version) FROM (SELECT version FROM schema_version ORDER BY version)")
                  .getString(),
              fmt::format("{}", fmt::join(std::views::iota(1, 53), ",")));

    // The nested count puts the number of users into the same row, so one step shows both what the
    // admin looks like and that nobody else exists.
    SQLite::Statement admin(*db,
                            "SELECT id, username, role, password_changed, token_version, totp_secret IS NULL, "
                            "password_hash, (SELECT count(*) FROM users) FROM users");
    ASSERT_TRUE(admin.executeStep());
    EXPECT_EQ(admin.getColumn(0).getString(), "default-admin");
    EXPECT_EQ(admin.getColumn(1).getString(), "admin");
    EXPECT_EQ(admin.getColumn(2).getString(), "admin");
    EXPECT_EQ(admin.getColumn(3).getInt(), 0);
    EXPECT_EQ(admin.getColumn(4).getInt(), 0);
    EXPECT_EQ(admin.getColumn(5).getInt(), 1);
    const std::string hash = admin.getColumn(6).getString();
    EXPECT_EQ(admin.getColumn(7).getInt(), 1);
    // A bcrypt text has a fixed length: 7 characters for "$2b$12$", which carries the cost of 12,
    // then 22 of salt and 31 of hash, 60 together.
    EXPECT_EQ(hash.size(), 60u);
    EXPECT_TRUE(hash.starts_with("$2b$12$")) << hash;
    EXPECT_TRUE(auth::verify_password("  correct horse  ", hash)) << "the given password is used untrimmed";
    // With a password given from outside there is nothing to tell the owner, so no file with it
    // may appear.
    EXPECT_FALSE(std::filesystem::exists(dir / auth::kInitialAdminPasswordFile));

    // The seeded row departs from the declared defaults in these two columns: adaptive_bitrate is
    // 1 against a default of 0, and intra_refresh 0 against 1. The column list above pins the
    // defaults, this call the row.
    expect_defaults_except(*db, "camera_config", {{"adaptive_bitrate", "1"}, {"intra_refresh", "0"}});
    expect_defaults_except(*db, "telemetry_config", {{"enabled", "1"}});
    expect_defaults_except(*db, "vpn_config", {});
    expect_defaults_except(*db, "network_config", {});
    expect_defaults_except(*db, "system_config", {});
    // The calls above look at row 1 alone; the count shows that it is the only row of each
    // settings table.
    for (const char* table : {"camera_config", "telemetry_config", "vpn_config", "network_config", "system_config"}) {
        EXPECT_EQ(db->execAndGet(fmt::format("SELECT count(*) FROM {}", table)).getInt(), 1) << table;
    }
    // Together with the settings tables, users and schema_version, these make up the whole map;
    // they start out empty.
    for (const char* table :
         {"telemetry_endpoints", "system_logs", "telemetry_log", "audit_log", "flight_notes", "flight_walk",
          "walked_flights", "camera_rtsp_sources", "backup_powered_time", "stamp_moves"}) {
        EXPECT_EQ(db->execAndGet(fmt::format("SELECT count(*) FROM {}", table)).getInt(), 0) << table;
    }
}

// Keeps the nine permission bits and drops the file type, so a regular file compares directly with
// 0600. The struct starts zeroed: if stat fails, the result is 0 and the caller's comparison fails
// as well.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Opens the same database twice without a given password. The first start has to generate one,
// store it privately and keep it out of the log; the second has to change nothing and say nothing.
TEST(FreshDatabase, GeneratesAnOwnerOnlyPasswordAndRestartsQuietly) {
    test::TempDir dir;
    test::ScopedEnv env;
    // A value inherited from the shell would be used as the password, and no file would be
    // written.
    env.unset("ZUB_INITIAL_ADMIN_PASSWORD");
    const auto db_path = dir / "data" / "zub.db";
    std::filesystem::create_directories(db_path.parent_path());
    // Under this mask a file created with the usual 0666 would end up as 0644, so finding 0600
    // later shows that the mode was chosen by the code under test. The mask belongs to the whole
    // process and is put back after the first start.
    const mode_t previous_umask = ::umask(022);
    // Both outlive the block below, which has to close the first database before the second start
    // but supplies what is checked after it.
    std::string hash;
    std::vector<std::string> messages;
    {
        test::LogCapture log("brix_server::db");
        auto database = Database::open(db_path, {.admin_password_hash = auth::initial_admin_password(dir.path())});
        ASSERT_TRUE(database) << database.error();
        EXPECT_EQ(log.count("db: applying migration "), 52u);
        EXPECT_EQ(log.count(" applied"), 52u);
        EXPECT_EQ(log.count(fmt::format("initial administrator password written to {}",
                                        (dir / auth::kInitialAdminPasswordFile).string())),
                  1u);
        // The empty suffix is the database file itself. The other two exist while a connection is
        // open in WAL mode and go with a clean close, so they have to be checked inside this
        // block.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(mode_of(db_path.string() + suffix), 0600u) << suffix;
        }
        hash = (*database)->lock()->execAndGet("SELECT password_hash FROM users").getString();
        messages = log.messages();
    }
    ::umask(previous_umask);

    const auto password_file = dir / auth::kInitialAdminPasswordFile;
    EXPECT_EQ(mode_of(password_file), 0600u);
    const std::string written = test::read_file(password_file);
    // 16 characters and a line feed. A different length ends the test before back() and substr()
    // rely on it.
    ASSERT_EQ(written.size(), 17u);
    EXPECT_EQ(written.back(), '\n');
    const std::string password = written.substr(0, 16);
    // npos means that no character lies outside the 62 letters and digits.
    EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
    EXPECT_TRUE(auth::verify_password(password, hash));
    // The log may name the file, as checked above, but no message of the first start may contain
    // the password itself.
    for (const auto& message : messages) EXPECT_EQ(message.find(password), std::string::npos) << message;

    // A fresh capture, so the empty list expected below covers the second start alone: no
    // migration is applied again and no password is announced.
    test::LogCapture log("brix_server::db");
    auto reopened = Database::open(db_path, {.admin_password_hash = auth::initial_admin_password(dir.path())});
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
    EXPECT_EQ(test::read_file(password_file), written) << "a restart leaves the password alone";
    EXPECT_EQ((*reopened)->lock()->execAndGet("SELECT count(*) FROM schema_version").getInt(), 52);
}

}  // namespace
}  // namespace brix
