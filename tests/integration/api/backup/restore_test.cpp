// The restore route over the real server: backups of the fixture's own database, altered where a
// case needs a refused one, restored into the live database the server goes on using.
#include <gtest/gtest.h>

#include <algorithm>

#include <SQLiteCpp/Database.h>
#include <boost/json/parse.hpp>

#include "auth/session_cookie.hpp"
#include "config/jwt_secret.hpp"
#include "db/database.hpp"
#include "db/migration.hpp"
#include "middleware/stream_token.hpp"
#include "services/backup/sqlite_backup.hpp"
#include "services/ota/database_copy.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;

// The staging files go to a directory of the test's own, so a leftover shows. Set up after the
// application, whose data directory would otherwise land there too.
struct PrivateTmp {
    // The directory has to exist before TMPDIR names it. The members are destroyed in reverse
    // order, so the environment goes before the directory it points into.
    PrivateTmp() {
        fs::create_directory(staging());
        env.set("TMPDIR", staging().string());
    }
    fs::path staging() const { return dir / "staging"; }
    test::TempDir dir;
    test::ScopedEnv env;
};

// A trigger that would hand every account a known password at the next log line.
constexpr const char* kStealingTrigger =
    "CREATE TRIGGER steal AFTER INSERT ON system_logs BEGIN UPDATE users SET password_hash = 'x'; END";
// A copy the online restore cannot write into the live database's pages.
constexpr const char* kSmallPages = "PRAGMA journal_mode = DELETE; PRAGMA page_size = 512; VACUUM";

// Each test gets a server with a database of its own. Backups are copied from that live database,
// changed as files on disk where needed, and sent back through the route. The checks then look at
// the live database, the log, the staging directory and the sessions.
class Restore : public testing::Test {
protected:
    // The administrator signed in now: a restore ends every session signed before it.
    auth::Claims admin() const {
        // The version is read from the row on each call, not kept: a restore moves it, and claims
        // signed with the earlier number would get 401. The lock is held for that one statement.
        auto claims = test::admin_claims();
        claims.token_version =
            live().lock()->execAndGet("SELECT token_version FROM users WHERE id = 'default-admin'").getInt64();
        return claims;
    }
    test::HttpReply restore(const std::string& filename) const {
        // Signs the administrator afresh, so it can be called again after a restore that
        // succeeded. The file name goes into the JSON unescaped: a quote or backslash in it would
        // break the body before the route saw the name.
        return app_.call_as(admin(), {.method = "POST",
                                      .target = "/api/backup/restore",
                                      .headers = {{"Content-Type", "application/json"}},
                                      .body = "{\"filename\":\"" + filename + "\"}"});
    }
    // A body that is not JSON, or has no "error" key, throws here. So a restore that unexpectedly
    // succeeds ends the test instead of comparing as an empty text.
    std::string error(const test::HttpReply& reply) const {
        return std::string(boost::json::parse(reply.body).at("error").as_string());
    }
    Database& live() const { return *app_.services().database; }
    void execute(const std::string& sql) const { live().lock()->exec(sql); }
    // Asks the running server, not the file, so it also shows that the server's own connection
    // sees the restored rows. The quotes keep a name from matching as part of a longer one, but
    // the search covers the whole body: choose names that are no key or role in it.
    bool has_user(const std::string& name) const {
        const auto reply = app_.call_as(admin(), {.target = "/api/auth/users"});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body.find("\"" + name + "\"") != std::string::npos;
    }
    // A backup of the live database, altered by `sql` on a connection of its own.
    std::string backup(const std::string& sql = {}) const {
        auto made = sqlite_backup::create_backup(live().path(), app_.data() / "backups");
        EXPECT_TRUE(made) << made.error();
        if (!sql.empty()) {
            // The connection closes at the end of this block, before the name is handed out, so
            // the change is complete in the file when the route opens it. The live database never
            // sees the statement.
            SQLite::Database db(made->path, SQLite::OPEN_READWRITE);
            db.exec(sql);
        }
        return made->file_name;
    }
    std::vector<std::string> staging_left() const {
        std::vector<std::string> names;
        // The order of a directory listing is unspecified. That does not matter while the callers
        // compare with an empty list.
        for (const auto& entry : fs::directory_iterator(tmp_.staging())) names.push_back(entry.path().filename());
        return names;
    }
    void add_user(const std::string& name) const {
        // Writes the row directly, past the checks of the API. The id is "id-" and the name, which
        // tests that sign claims for such a user rely on. The name is pasted into the SQL and must
        // hold no quote.
        execute("INSERT INTO users (id, username, password_hash, role, password_changed) VALUES ('id-" + name + "', '" +
                name + "', 'x', 'readonly', 1)");
    }

    // The order of these two members matters: the application is built while TMPDIR still has its
    // outer value, and the private directory is gone before the application is torn down.
    test::AppFixture app_;
    PrivateTmp tmp_;
};

TEST_F(Restore, PutsTheBackupBackWithoutARestart) {
    add_user("before");
    // A WAL-mode copy: its read-only check leaves -wal and -shm beside the staging file.
    const auto name = backup("PRAGMA journal_mode=WAL");
    // Added once the copy is made, so the restore has to take it away again. Seeing it listed
    // first is what gives its later absence a meaning.
    add_user("after");
    ASSERT_TRUE(has_user("after"));

    const auto reply = restore(name);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body,
              "{\"message\":\"Backup restored successfully. Camera and telemetry services were stopped for the "
              "restore and must be restarted manually.\",\"sign_in_required\":true,\"status\":\"restored\"}");
    // The restore ended the caller's own session as well, so the reply also takes the cookie away.
    EXPECT_EQ(reply.header("Set-Cookie"), auth::session_removal_cookie());
    EXPECT_FALSE(has_user("after"));
    EXPECT_TRUE(has_user("before"));
    // The pages were overwritten underneath the open connection; the live database must come out
    // of that still in WAL mode.
    EXPECT_EQ(live().lock()->execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(staging_left(), std::vector<std::string>{});
    // The log table is part of what is restored, so this line can only be there if it was written
    // after the copy. Making the backup left no line, since the test called the service and not
    // the route.
    const auto lines = test::app_log_lines(live(), *app_.services().app_log, "backup");
    EXPECT_EQ(lines, std::vector<std::string>{"warn Backup restored from: " + name});
}

// The restored database is the one an update's rollback must keep: the copy its trial kept goes,
// and a restore that fails leaves it.
TEST_F(Restore, ARestoreDuringATrialDropsTheDatabaseCopy) {
    // The place is worked out from the path of the live database, so the test and the server look
    // at the same copy and record.
    const ota::DatabaseCopyPlace place(live().path());
    const auto name = backup();
    // The failing restore comes first. Both rounds start by making the copy and its record anew.
    for (const bool restored : {false, true}) {
        SCOPED_TRACE(restored);
        ASSERT_TRUE(sqlite_backup::create_backup_as(
            live().path(), place.dir, {.file_name = "database.db", .temp_name = "database.db.tmp"}, system_clock()));
        ASSERT_TRUE(ota::write_database_copy_record(place, {.release = "2026-02-01", .schema = 1, .taken_at = "t"}));
        // The made-up name is well formed but has no file behind it, so the restore ends with 404
        // before anything is written.
        EXPECT_EQ(restore(restored ? name : "zub_backup_20990101_000000_00000000.db").status, restored ? 200 : 404);
        EXPECT_EQ(ota::read_database_copy(place).has_value(), !restored);
        if (!restored) {
            // Clears what the failed restore rightly left, so the second round starts without a
            // copy. After the successful one the server has already dropped it.
            ASSERT_TRUE(ota::drop_database_copy(place));
        }
    }
}

TEST_F(Restore, AnOlderSchemaComesBackMigrated) {
    // Taken from the migration list, so the expected version follows new migrations. The
    // statements below do not: the DELETE forgets each version from 49 on, so objects added by a
    // later migration have to be dropped there too, or the copy is not really the older schema it
    // claims to be.
    const int newest = db::migrations().back().version;
    // Back to before migration 49: a column and four tables.
    const auto name = backup(
        "ALTER TABLE users DROP COLUMN totp_last_step; DROP TABLE flight_walk; DROP TABLE walked_flights; "
        "DROP TABLE backup_powered_time; DROP TABLE stamp_moves; DELETE FROM schema_version WHERE version >= 49");
    ASSERT_EQ(restore(name).status, 200);
    // Taken only after the restore, because restore() needs this same lock to read the
    // administrator's token version.
    auto db = live().lock();
    EXPECT_EQ(db->execAndGet("SELECT MAX(version) FROM schema_version").getInt(), newest);
    EXPECT_EQ(db->execAndGet("SELECT COUNT(*) FROM pragma_table_info('users') WHERE name = 'totp_last_step'").getInt(),
              1);
    EXPECT_EQ(db->execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('flight_walk', 'walked_flights', "
                             "'backup_powered_time', 'stamp_moves')")
                  .getInt(),
              4);
}

TEST_F(Restore, RefusedBackupsLeaveTheDatabaseAsItWas) {
    const int newest = db::migrations().back().version;
    app_.data().write("backups/notes.db", "not a database\n");
    // SQLite takes an empty file for a valid database without tables. That is why this case is
    // refused for its missing schema_version table, while notes.db already fails at the header.
    app_.data().write("backups/empty.db", "");
    // The copies are made while this array is built. Without rows in schema_version the version
    // reads as 0. The orphan row 7 can be inserted because SQLite does not enforce foreign keys on
    // a connection unless told to. Its two extra tables would also fail the schema comparison, so
    // the text expected shows that the foreign keys are checked first.
    const std::pair<std::string, std::string> cases[] = {
        {backup("DELETE FROM schema_version"), "Backup schema version 0 is older than minimum supported 1"},
        {backup("INSERT INTO schema_version (version, applied_at) VALUES (" + std::to_string(newest + 1) + ", 'x')"),
         "Backup schema version " + std::to_string(newest + 1) + " is newer than this binary supports (max " +
             std::to_string(newest) +
             "). This backup was taken on a newer brix-server; upgrade the binary before restoring."},
        {backup("DROP TABLE schema_version"), "Backup is missing schema_version table; refusing to restore"},
        {backup("CREATE TABLE parent (id INTEGER PRIMARY KEY); CREATE TABLE child (pid INTEGER REFERENCES "
                "parent(id)); INSERT INTO child VALUES (7)"),
         "Backup FK-integrity violation in table 'child'; refusing to restore"},
        {"notes.db", "Backup header unreadable: file is not a database"},
        {"empty.db", "Backup is missing schema_version table; refusing to restore"},
        {backup(kStealingTrigger),
         "Backup schema does not match version " + std::to_string(newest) + ": unexpected trigger 'steal'"},
        {backup(kSmallPages), "Backup page size 512 does not match the database's page size 4096"},
    };
    // Added after all the copies were made, so none of them holds this user: a refused backup that
    // got written anyway would show as its loss.
    add_user("live-only");
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const auto reply = restore(name);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(error(reply), text);
        EXPECT_TRUE(has_user("live-only"));
        // A refusal has to clear away its staging file just as a success does.
        EXPECT_EQ(staging_left(), std::vector<std::string>{});
        // Every refusal counts: start each case with a clear count.
        app_.services().password_failures->clear_failures("restore:127.0.0.1");
    }
}

TEST_F(Restore, TheLimiterCountsRefusalsButNotMissingFiles) {
    const auto good = backup();
    struct Step {
        std::string filename;
        int status;
    };
    // This name leads out of the backups directory and is refused for its spelling, so a counted
    // refusal needs no file prepared.
    const std::string bad = "../zub.db";
    // The success comes first: a restore puts back the log rows of the backup's time.
    const std::vector<std::pair<std::string, std::vector<Step>>> sequences = {
        {"a success clears the count",
         {{bad, 400},
          {bad, 400},
          {bad, 400},
          {bad, 400},
          {good, 200},
          {bad, 400},
          {bad, 400},
          {bad, 400},
          {bad, 400},
          {bad, 400},
          {bad, 403}}},
        {"five refusals lock the sixth",
         {{bad, 400}, {bad, 400}, {bad, 400}, {bad, 400}, {bad, 400}, {bad, 403}, {good, 403}}},
        {"missing files do not count",
         {{bad, 400},
          {bad, 400},
          {bad, 400},
          {bad, 400},
          {"missing.db", 404},
          {"missing.db", 404},
          {bad, 400},
          {bad, 403}}},
    };
    // In the first sequence four refusals stand before the success. Were they not cleared, the
    // first bad name after it would be the fifth refusal and the second would already get 403;
    // instead five more are answered with 400. In the last one, the two 404s between the fourth
    // and fifth refusal leave the count at four.
    for (const auto& [label, steps] : sequences) {
        SCOPED_TRACE(label);
        // The count is kept under the client's address and outlives a sequence, so each one has to
        // start from a cleared count.
        app_.services().password_failures->clear_failures("restore:127.0.0.1");
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto reply = restore(steps[i].filename);
            EXPECT_EQ(reply.status, steps[i].status) << "step " << i << ": " << reply.body;
            // The lock is checked before the file: in the second sequence even the good backup
            // gets this answer.
            if (reply.status == 403) {
                EXPECT_EQ(error(reply), "rate limited");
            }
        }
    }
    const auto lines = test::app_log_lines(live(), *app_.services().app_log, "backup");
    // One 403 in the first sequence, two in the second and one in the third. A change to the steps
    // has to change this number too.
    EXPECT_EQ(std::ranges::count(lines, "warn Backup restore rate-limited for 127.0.0.1"), 4);
}

TEST_F(Restore, TelemetryStopsOnlyWhenACheckedCopyIsWritten) {
    auto& telemetry = *app_.services().telemetry;
    telemetry::TelemetryConfig udp;
    udp.connection_type = "udp";
    udp.protocol = "mavlink2";
    // The receiver really binds this port, so a free one is picked at run time.
    udp.udp_bind_port = test::free_udp_port();
    ASSERT_TRUE(telemetry.start(udp, {}));
    app_.data().write("backups/notes.db", "not a database\n");
    // The refusals come from different stages: the name, the missing file, the header, the schema
    // comparison and the page size. The last copy has the right schema, so it gets the furthest,
    // and telemetry must still be running after it.
    const std::pair<std::string, int> refused[] = {
        {"bad name.db", 400},       {"missing.db", 404}, {"notes.db", 400}, {backup(kStealingTrigger), 400},
        {backup(kSmallPages), 400},
    };
    for (const auto& [name, status] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(restore(name).status, status);
        EXPECT_TRUE(telemetry.running());
        app_.services().password_failures->clear_failures("restore:127.0.0.1");
    }
    ASSERT_EQ(restore(backup()).status, 200);
    // Nothing starts it again after the restore; the success message asks the administrator to do
    // that.
    EXPECT_FALSE(telemetry.running());
}

TEST_F(Restore, ALinkOutOfTheDirectoryIsRefused) {
    app_.data().write("outside.db", "x");
    // This test makes no backup, so the directory has to be created before the link can be put in
    // it.
    fs::create_directories(app_.data() / "backups");
    // The link's own name is a valid one, so the refusal has to come from where it leads. Its
    // target is no database either, yet the answer is about the name and not the header: the file
    // is refused before it is read as one.
    fs::create_symlink(app_.data() / "outside.db", app_.data() / "backups/link.db");
    const auto reply = restore("link.db");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(error(reply), "Invalid filename");
    const auto viewer = app_.call_as(readonly_claims(app_), {.method = "POST",
                                                             .target = "/api/backup/restore",
                                                             .headers = {{"Content-Type", "application/json"}},
                                                             .body = "{\"filename\":\"link.db\"}"});
    EXPECT_EQ(viewer.status, 403);
    // The limiter also answers 403, so the text is needed to tell which check refused. The same
    // file name got 400 for the administrator, which shows that the role is checked before the
    // name.
    EXPECT_EQ(error(viewer), "Admin access required");
}

// The attacks over the real binary: a file of the version table alone, a backup carrying a
// trigger and one of another page size are refused, and every account still signs in.
TEST(RestoreOverTheBinary, RefusedFilesLeaveTheAccountsAsTheyWere) {
    // Declared before the server process, so the directory outlives it.
    test::TempDir data;
    const int newest = db::migrations().back().version;
    {
        // The block closes this connection before the server opens the same file.
        auto database = test::open_migrated_database(data / "zub.db");
        const auto altered = [&](const std::string& name, const std::string& sql) {
            auto made = sqlite_backup::create_backup(database->path(), data / "backups");
            ASSERT_TRUE(made) << made.error();
            // The temporary connection closes at the end of this statement, so the rename below
            // moves a file nobody has open.
            SQLite::Database(made->path, SQLite::OPEN_READWRITE).exec(sql);
            fs::rename(made->path, data / "backups" / name);
        };
        altered("trigger.db", kStealingTrigger);
        // The order inside these statements matters: SQLite does not change the page size of a
        // database in WAL mode, and a new size takes effect only when VACUUM rebuilds the file.
        altered("small-pages.db", kSmallPages);
        // Carries the newest version number, so it passes the version check and has to be caught
        // by the comparison of tables. SQLite creates the file but not its directory, which is
        // there from the copies made above.
        SQLite::Database(data / "backups/versions-only.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
            .exec(
                "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL); "
                "INSERT INTO schema_version VALUES (" +
                std::to_string(newest) + ", 'x')");
    }
    test::ServerProcess server({"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
                                "ZUB_JWT_SECRET=" + std::string(40, 'k'), "ZUB_BACKUP_AUTO_ENABLED=0"},
                               data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto call = [&](std::string method, std::string target, std::string body, const std::string& token) {
        test::HttpCall request{.method = std::move(method),
                               .target = std::move(target),
                               .headers = {{"Content-Type", "application/json"}},
                               .body = std::move(body)};
        // Signing in comes without a token, and then no Authorization header is sent at all.
        if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
        return test::http_call(server.port(), request);
    };
    const auto login = [&](std::string_view password) {
        return call("POST", "/api/auth/login",
                    "{\"username\":\"admin\",\"password\":\"" + std::string(password) + "\"}", {});
    };
    const auto token_of = [](const test::HttpReply& reply) {
        return std::string(boost::json::parse(reply.body).at("token").as_string());
    };
    const auto factory = login(test::kAdminPassword);
    ASSERT_EQ(factory.status, 200) << factory.body;
    // The new password exists only in the live database; the altered copies were made while the
    // account still had the first one.
    const auto changed =
        call("PUT", "/api/auth/password",
             "{\"old_password\":\"" + std::string(test::kAdminPassword) + "\",\"new_password\":\"second-Pass2\"}",
             token_of(factory));
    ASSERT_EQ(changed.status, 200) << changed.body;
    // Signs in again because changing the password ends the sessions signed before it.
    const auto signed_in = login("second-Pass2");
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    const auto token = token_of(signed_in);
    const std::string mismatch = "Backup schema does not match version " + std::to_string(newest) + ": ";
    const std::pair<std::string, std::string> cases[] = {
        {"versions-only.db", mismatch + "missing table '"},
        {"trigger.db", mismatch + "unexpected trigger 'steal'"},
        {"small-pages.db", "Backup page size 512 does not match the database's page size 4096"},
    };
    // Three refusals stay below the five that lock the route, so nothing has to be cleared between
    // them.
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const auto reply = call("POST", "/api/backup/restore", "{\"filename\":\"" + name + "\"}", token);
        EXPECT_EQ(reply.status, 400) << reply.body;
        const std::string error(boost::json::parse(reply.body).at("error").as_string());
        // Only the beginning is compared: which missing table is named first is left open.
        EXPECT_TRUE(error.starts_with(text)) << error;
    }
    // The password set after the copies were made still works, so no refused file replaced the
    // users table.
    EXPECT_EQ(login("second-Pass2").status, 200);
}

// What a request with these credentials gets from the gate: 401 or what lies behind it.
int status_of(const test::AppFixture& app, const std::string& target, const std::string& token) {
    return app.call({.target = target, .headers = {{"Authorization", "Bearer " + token}}}).status;
}

TEST_F(Restore, EndsEverySessionAndStreamTokenSignedBeforeIt) {
    add_user("victim1");
    auto victim = test::readonly_claims();
    // Has to be the id that add_user gives the row, because the session is checked against that
    // row.
    victim.sub = "id-victim1";
    victim.username = "victim1";
    const auto victim_token = test::session_token(victim);
    const auto admin_token = test::session_token(admin());
    // The same secret the fixture's server uses, so the token minted here verifies there.
    const JwtSecret secret{std::string(test::kTestJwtSecret)};
    const auto stream_token =
        middleware::mint_stream_token(secret, "default-admin", 0, admin().exp, middleware::StreamScope::kHls);
    const auto stream_target = "/hls/index.m3u8?stream_token=" + stream_token;
    // Shows that the token passes the gate before the restore. What lies behind the gate may
    // answer with another status, so only 401 is ruled out.
    ASSERT_NE(app_.get(stream_target).status, 401);
    const auto name = backup();
    // A password change ends the leaked session; the backup still holds the version it had.
    execute("UPDATE users SET token_version = token_version + 1 WHERE id = 'id-victim1'");
    ASSERT_EQ(status_of(app_, "/api/auth/totp/status", victim_token), 401);

    ASSERT_EQ(restore(name).status, 200);
    // The backup brings back the version this token was signed with, which alone would revive the
    // session ended above. The restore therefore has to leave a version that differs from the
    // restored one.
    EXPECT_EQ(status_of(app_, "/api/auth/totp/status", victim_token), 401);
    EXPECT_EQ(status_of(app_, "/api/auth/totp/status", admin_token), 401);
    EXPECT_EQ(app_.get(stream_target).status, 401);
    // A session signed after it is one.
    EXPECT_EQ(status_of(app_, "/api/auth/totp/status", test::session_token(admin())), 200);
}

TEST_F(Restore, ARestoredRoleHoldsForTheSessionsSignedAfterIt) {
    // The account is an administrator in the live database and read-only in the altered copy, so
    // the two roles can be told apart after the restore.
    execute(
        "INSERT INTO users (id, username, password_hash, role, password_changed) VALUES ('id-dem3', 'dem3', 'x', "
        "'admin', 1)");
    const auto name = backup("UPDATE users SET role = 'readonly' WHERE id = 'id-dem3'");
    ASSERT_EQ(restore(name).status, 200);
    // Signed as an admin, with the version the restore left: the row's role decides.
    auto dem3 = admin();
    // The claims keep the administrator's role and token version; only the identity changes. This
    // works because the restore leaves both rows at the same version. With differing versions the
    // reply would be 401 and would say nothing about the role.
    dem3.sub = "id-dem3";
    dem3.username = "dem3";
    const auto reply =
        app_.call_as(dem3, {.method = "POST",
                            .target = "/api/auth/users",
                            .headers = {{"Content-Type", "application/json"}},
                            .body = R"({"username":"made","password":"Str0ng-Passw0rd!","role":"admin"})"});
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(error(reply), "Admin access required");
}

// Rows the API would have refused, and what the server derives, are left out of the copy: the
// endpoints are not forwarded to, the invented flights not shown, the account of a hash of
// hours refused at once.
TEST_F(Restore, WhatTheApiRefusesOrTheServerDerivesDoesNotComeBack) {
    // Of the three endpoints, the one on a private network address may come back, while the
    // loopback and link-local ones may not. The walk tables hold what is derived from
    // telemetry_log, so their rows are dropped whatever they say.
    const auto name = backup(
        "INSERT INTO telemetry_endpoints (id, name, host, port, protocol, enabled) VALUES "
        "('kept', 'gcs', '10.1.2.3', 14550, 'udp', 1), ('loop', 'loop', '127.0.0.1', 5000, 'udp', 1), "
        "('meta', 'meta', '169.254.169.254', 80, 'tcp', 1);"
        "INSERT INTO telemetry_log (id, ts) VALUES (1, '2026-01-01 00:00:00');"
        "INSERT INTO flight_walk (id, token, first_row_id, resume_id, resume_ts) VALUES "
        "(1, 7, 1, 1, '2026-01-01 00:00:00');"
        "INSERT INTO walked_flights VALUES (1, 1, 'a', 'b', 1, 20, 0, 0, 0, '[]', 0, 'LANDED');"
        "INSERT INTO users (id, username, password_hash, role, password_changed) VALUES ('id-slow', 'slow', '$2b$31$" +
        std::string(53, 'a') + "', 'admin', 1)");
    // Set up before the restore, because the lines are written while it runs.
    test::LogCapture log("brix_server::backup");
    ASSERT_EQ(restore(name).status, 200);

    auto db = live().lock();
    // Declared after the lock, so the statement is finalized before the connection is released.
    SQLite::Statement ids(*db, "SELECT id FROM telemetry_endpoints ORDER BY id");
    std::vector<std::string> kept;
    while (ids.executeStep()) kept.push_back(ids.getColumn(0).getString());
    EXPECT_EQ(kept, std::vector<std::string>{"kept"});
    // Neither count can be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(
        db->execAndGet("SELECT (SELECT COUNT(*) FROM flight_walk) + (SELECT COUNT(*) FROM walked_flights)").getInt(),
        0);
    EXPECT_EQ(log.count("restore: forwarding endpoint 'loop' (127.0.0.1:5000) left out: host cannot be a loopback"),
              1u);
    EXPECT_EQ(log.count("restore: forwarding endpoint 'meta' (169.254.169.254:80) left out: host is in forbidden "
                        "range: link-local"),
              1u);
    // The account itself does come back; what it loses is the hash.
    EXPECT_EQ(log.count("restore: account 'slow' comes back without a usable password hash"), 1u);
}

TEST_F(Restore, AnAccountWithAHashOfHoursIsRefusedWithoutACheck) {
    // In a bcrypt hash the number after "$2b$" is the cost: 31 means 2^31 rounds. The 53
    // characters stand in the place of salt and digest and bring the text to the usual 60, so the
    // hash has the right form and only its cost is out of bounds.
    const auto name = backup(
        "INSERT INTO users (id, username, password_hash, role, password_changed) VALUES ('id-slow', 'slow', '$2b$31$" +
        std::string(53, 'a') + "', 'admin', 1)");
    ASSERT_EQ(restore(name).status, 200);
    // A check would hold both password-check places for hours; the answers come at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto reply =
            app_.call(test::json_call("POST", "/api/auth/login", R"({"username":"slow","password":"x"})"));
        EXPECT_EQ(reply.status, 401) << reply.body;
    }
    // An ordinary sign-in straight afterwards still gets its password checked, so the two attempts
    // hold no place.
    const auto admin_login = app_.call(test::json_call(
        "POST", "/api/auth/login", R"({"username":"admin","password":")" + std::string(test::kAdminPassword) + "\"}"));
    EXPECT_EQ(admin_login.status, 200) << admin_login.body;
}

}  // namespace
}  // namespace brix
