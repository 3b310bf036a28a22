// The real binary's command line and its refusals to start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "db/database.hpp"
#include "db/migration.hpp"
#include "panic/fatal_error.hpp"
#include "process/run_with_timeout.hpp"
#include "release_version.hpp"
#include "support/fake_helpers.hpp"
#include "support/loopback_port.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

// Starts the server binary as a child process with a chosen command line and environment, then
// checks its exit status, its output and what it leaves on disk. Cases where the process ends by
// itself go through run_server; the one start that must succeed uses ServerProcess and polls until
// it serves. MigratingTrial prepares the disk for the two trial cases, and it has to leave the
// database one schema behind before the server starts, because the start itself does the
// migration.
services::ProcessOutput run_server(std::vector<std::string> args, std::vector<std::string> env) {
    // Goes after the caller's entries, so a PATH already in the list, such as the one
    // MigratingTrial sets for its fake df, stands ahead of this one.
    env.push_back("PATH=/usr/bin:/bin");
    // The 30 s bound keeps a server that starts serving where it should have refused from holding
    // up the whole suite.
    auto result = services::run_with_timeout(
        services::Command{BRIX_SERVER_BINARY, std::move(args), std::move(env), services::Command::Stdin::kNull}, 30s);
    // ASSERT_TRUE needs a void function, so a failed launch is recorded here and an empty
    // ProcessOutput goes back to the caller. The error text is read only when the check fails.
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or(services::ProcessOutput{});
}

TEST(Startup, VerifyStagingOption) {
    // The option without its directory is a usage mistake, with status 2; a directory that cannot
    // be verified ends with 3, so a calling script can tell the two apart.
    auto usage = run_server({"--ota-verify-staging"}, {});
    EXPECT_EQ(usage.status.code, 2);
    EXPECT_EQ(usage.stderr_bytes, "usage: brix-server --ota-verify-staging <staging-dir>\n");

    auto check = run_server({"--ota-verify-staging", "/nonexistent", "ignored"}, {});
    EXPECT_EQ(check.status.code, 3);
    // Only the closing newline is pinned, which leaves the wording of the failure free to change.
    EXPECT_TRUE(check.stderr_bytes.ends_with("\n"));
}

TEST(Startup, VersionOptionNamesTheReleaseTheApiReports) {
    const auto version = run_server({"--version"}, {});
    EXPECT_EQ(version.status.code, 0);
    // The two literals join at compile time. Comparing the whole output means that one extra word
    // on stdout fails the test.
    EXPECT_EQ(version.stdout_bytes, BRIX_VERSION "\n");
    EXPECT_EQ(version.stderr_bytes, "");
}

TEST(Startup, BadSettingsStopWithStatus101) {
    test::TempDir data;
    const std::string dir = "ZUB_DATA_DIR=" + data.path().string();
    // Forty characters clear the minimum of 32 that the last case below runs into.
    const std::string secret = "ZUB_JWT_SECRET=" + std::string(40, 'k');
    struct Case {
        std::vector<std::string> env;
        std::string message;
    };
    // Each row is stopped by one setting. The second has a bad port and no secret yet expects the
    // port message, which pins that the port is checked first. 65536 is one above the highest
    // port, 0 one below the lowest, and "short" has the 5 characters its message counts.
    const Case cases[] = {
        {{dir, secret, "ZUB_PORT=65536"}, "ZUB_PORT must be a valid TCP port in 1..=65535 (got \"65536\")"},
        {{dir, "ZUB_PORT=0"}, "ZUB_PORT must be a valid TCP port in 1..=65535 (got \"0\")"},
        {{dir}, "JWT secret not configured: set ZUB_JWT_SECRET (or the deprecated BRIX_JWT_SECRET)"},
        {{dir, "ZUB_JWT_SECRET=short"}, "JWT secret must be at least 32 characters (got 5)."},
    };
    for (const auto& c : cases) {
        auto out = run_server({}, c.env);
        EXPECT_EQ(out.status.code, 101) << c.message;
        EXPECT_NE(out.stderr_bytes.find(c.message), std::string::npos) << out.stderr_bytes;
        // These stop the start before the fatal-error hook exists.
        EXPECT_FALSE(std::filesystem::exists(data / "last_panic.log")) << c.message;
    }
}

TEST(Startup, DatabaseFailureLeavesARecordAndStopsWith101) {
    // One directory serves as both the data directory, where the record is written, and the
    // database path, which cannot be opened.
    test::TempDir data;
    // A directory cannot be opened as the database file.
    auto out = run_server({}, {"ZUB_DATA_DIR=" + data.path().string(), "ZUB_DB_PATH=" + data.path().string(),
                               "ZUB_JWT_SECRET=" + std::string(40, 'k')});
    EXPECT_EQ(out.status.code, 101);
    EXPECT_NE(out.stderr_bytes.find("Failed to initialize database: "), std::string::npos) << out.stderr_bytes;

    const auto records = test::read_file(data / "last_panic.log");
    // A record takes one line, so a single newline means the failure was written exactly once.
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1) << records;
    // The time in the record carries a zero UTC offset, whatever the time zone of the machine.
    EXPECT_NE(records.find("+00:00 "), std::string::npos) << records;
    EXPECT_NE(records.find(" Failed to initialize database: "), std::string::npos) << records;
}

// The cause names where the server could not listen, and no line claims it listens.
TEST(Startup, AnAddressInUseIsNamedAndStopsWith101) {
    test::TempDir data;
    // Holds the port in the listening state until the test ends, so the server's own bind must
    // fail.
    const test::LoopbackPort taken(test::LoopbackPort::Kind::kListening);
    const auto port = std::to_string(taken.port());

    auto out = run_server({}, {"ZUB_DATA_DIR=" + data.path().string(), "ZUB_HOST=127.0.0.1", "ZUB_PORT=" + port,
                               "ZUB_JWT_SECRET=" + std::string(40, 'k'), "ZUB_LOG=info", "ZUB_OTA_ENABLED=0",
                               "ZUB_BACKUP_AUTO_ENABLED=0"});
    EXPECT_EQ(out.status.code, 101);
    EXPECT_NE(out.stderr_bytes.find("Could not listen on 127.0.0.1:" + port + ": Address already in use"),
              std::string::npos)
        << out.stderr_bytes;
    EXPECT_EQ(out.stderr_bytes.find("Listening on"), std::string::npos) << out.stderr_bytes;
}

// A device with an update on trial whose release is one migration ahead of the database.
struct MigratingTrial {
    MigratingTrial() {
        data.write("root/usr/lib/brix-server/factory/version", "2026-01-01\n");
        data.write("root/var/lib/zub-ota-apply/releases/2026-02-01/version", "2026-02-01\n");
        // The current link names the new release and the confirmed link the factory one; that
        // difference is what puts the update on trial. create_symlink makes no parent directories,
        // so the links follow the write that puts a file below the same directory.
        std::filesystem::create_symlink("releases/2026-02-01", data / "root/var/lib/zub-ota-apply/current");
        // A relative target resolves from the link's own directory: three steps up from
        // root/var/lib/zub-ota-apply is root, which leads to root/usr/lib/brix-server/factory.
        std::filesystem::create_symlink("../../../usr/lib/brix-server/factory",
                                        data / "root/var/lib/zub-ota-apply/confirmed");
        auto db = Database::open_connection(data / "zub.db");
        // Ignores the password and hands back a ready hash, so the migrations neither spend time
        // on hashing nor fail there.
        const db::MigrationParameter hash = [](std::string_view) -> std::expected<std::string, std::string> {
            return std::string(test::kAdminPasswordHash);
        };
        EXPECT_TRUE(Database::run_migrations(db, hash, {.last_version = older}));
    }
    // The fakes' directory comes first in PATH so that the scripted df is found before the
    // system's.
    std::vector<std::string> env() const {
        return {"ZUB_DATA_DIR=" + data.path().string(),
                "ZUB_SYSROOT=" + (data / "root").string(),
                "ZUB_JWT_SECRET=" + std::string(40, 'k'),
                "ZUB_OTA_ENABLED=0",
                "ZUB_BACKUP_AUTO_ENABLED=0",
                "ZUB_LOG=info",
                "PATH=" + fakes.bin_dir().string() + ":/usr/bin:/bin",
                "BRIX_FAKE_STATE=" + (fakes.bin_dir().parent_path() / "state").string()};
    }
    // Opens its own read-only connection on each call, so it reports what is on disk, also while a
    // server is running.
    int schema() const {
        SQLite::Database db((data / "zub.db").string(), SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT MAX(version) FROM schema_version").getInt();
    }

    // Default member initializers run before the constructor body, so the body can already use
    // this. If the newest migration were 12, older would be 11 and the server would have exactly
    // one step to make.
    const int older = db::migrations().back().version - 1;
    test::TempDir data;
    test::FakeHelpers fakes{"df"};
};

// The copy is taken before the migration, and the server then serves on the migrated database.
TEST(Startup, ATrialKeepsACopyOfTheDatabaseBeforeMigratingIt) {
    const MigratingTrial trial;
    // Must be set before the server starts, since the free space is asked for during the start.
    // 900000000000 free bytes are ample for the copy.
    trial.fakes.set_stdout("df", "     1B-blocks Avail\n1000000000000 900000000000\n");
    test::ServerProcess server(trial.env(), trial.data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    EXPECT_NE(server.stderr_text().find(fmt::format("ota: kept a copy of the database at schema {} before the trial "
                                                    "of 2026-02-01 migrates it to {}",
                                                    trial.older, trial.older + 1)),
              std::string::npos)
        << server.stderr_text();
    EXPECT_EQ(trial.schema(), trial.older + 1);
    SQLite::Database copy((trial.data / "update-copy/database.db").string(), SQLite::OPEN_READONLY);
    // The live database has moved on by one while the copy still has the old schema, which shows
    // the copy came first.
    EXPECT_EQ(copy.execAndGet("SELECT MAX(version) FROM schema_version").getInt(), trial.older);
    EXPECT_TRUE(test::read_file(trial.data / "update-copy/copy.json").starts_with(R"({"release":"2026-02-01",)"));
}

// Without room for the copy the start stops as the device's fault, before anything has changed.
TEST(Startup, ATrialWithoutRoomForTheDatabaseCopyStopsWithTheDeviceFaultStatus) {
    const MigratingTrial trial;
    // 1000 free bytes are less than one 4096-byte page, SQLite's default, so no copy of the
    // database can fit.
    trial.fakes.set_stdout("df", "     1B-blocks Avail\n1000000 1000\n");
    auto out = run_server({}, trial.env());
    EXPECT_EQ(out.status.code, panic::kDeviceFaultStatus);
    EXPECT_NE(out.stderr_bytes.find("Cannot start the update's trial: no room for a copy of the database: "),
              std::string::npos)
        << out.stderr_bytes;
    // The refusal has to come before the migration: the schema is still the old one and no partial
    // copy is left behind.
    EXPECT_EQ(trial.schema(), trial.older);
    EXPECT_FALSE(std::filesystem::exists(trial.data / "update-copy"));
}

}  // namespace
}  // namespace brix
