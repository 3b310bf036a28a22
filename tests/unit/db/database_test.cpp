// The shared connection's lock canary and the retention pass, on real database files.
#include "db/database.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "db/migration.hpp"
#include "db/retention.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

// A fully migrated file, built without hashing a password.
std::filesystem::path migrated_file(const test::TempDir& dir) {
    const auto path = dir / "zub.db";
    // open_connection runs no migrations, so they are run here explicitly. The connection closes
    // on return, and the caller then opens the file afresh.
    auto db = Database::open_connection(path);
    const db::MigrationParameter hash = [](std::string_view) -> std::expected<std::string, std::string> {
        return "$2b$12$fixture";
    };
    EXPECT_TRUE(Database::run_migrations(db, hash));
    return path;
}

// Polls for at most ten seconds of real time, since a manual clock would not reach the deadline by
// itself. A timeout is a fatal failure but returns only from this function, so the calling test
// runs on.
template <typename Condition>
void wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition not met in time";
        std::this_thread::yield();
    }
}

// This thread holds the lock while a second one asks for it through lock_timed, and a manual clock
// is moved in between. The measured wait is therefore exact: 249 ms logs nothing, 250 ms already
// warns.
TEST(DatabaseLock, CanaryWarnsFromTheThreshold) {
    struct Case {
        std::chrono::milliseconds waited;
        bool warns;
    };
    for (const Case c : {Case{249ms, false}, Case{250ms, true}, Case{1500ms, true}}) {
        SCOPED_TRACE(c.waited.count());
        test::TempDir dir;
        test::ManualClock clock;
        auto database = Database::open(migrated_file(dir), {.clock = &clock});
        ASSERT_TRUE(database) << database.error();
        // Attached after the open, so that messages from opening the database stay out of the
        // comparison.
        test::LogCapture log("brix_server::db");

        // Kept in an optional so that reset() can release the lock at a chosen moment, not at the
        // end of the scope.
        std::optional<Database::Connection> held((*database)->lock());
        // Taken before the thread starts. Later, the count could already include the waiter's
        // first reading, and the wait below would time out.
        const int reads_before = clock.steady_reads();
        std::thread waiter([&] { (*database)->lock_timed("test::waiter")->exec("SELECT 1"); });
        // A new clock reading shows that the waiter has taken its start time. Advancing earlier
        // would put the whole step ahead of the measurement and give a wait of 0 ms.
        wait_until([&] { return clock.steady_reads() > reads_before; });
        clock.advance(c.waited);
        held.reset();
        // The warning comes from the waiter's thread, so that thread must have ended before the
        // log is read.
        waiter.join();

        const auto messages = log.messages();
        if (!c.warns) {
            EXPECT_EQ(messages, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].starts_with(fmt::format(
            "db: test::waiter waited {} ms on conn lock (threshold 250 ms) — contention canary; ", c.waited.count())))
            << messages[0];
    }
}

TEST(DatabaseLock, AThreadThatDiesHoldingTheLockLeavesTheConnectionUsable) {
    test::TempDir dir;
    auto database = Database::open(migrated_file(dir));
    ASSERT_TRUE(database) << database.error();
    // The failing query throws while the guard is held, and unwinding destroys the guard before
    // the handler runs. If the lock stayed taken, the query after the join would hang.
    std::thread([&] {
        try {
            auto db = (*database)->lock();
            db->exec("SELECT * FROM missing_table");
        } catch (const SQLite::Exception&) {
        }
    }).join();
    EXPECT_EQ((*database)->lock()->execAndGet("SELECT count(*) FROM schema_version").getInt(), 52);
}

TEST(DatabaseFiles, AReadableFileFromAnOlderBuildBecomesOwnerOnly) {
    test::TempDir dir;
    const auto path = migrated_file(dir);
    // Set by hand, so that others can read the file whatever mode it was created with.
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    auto database = Database::open(path);
    ASSERT_TRUE(database) << database.error();
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
}

// Rows of 31 and 400 days go, those of 29 days and of this moment stay, which brackets the limit
// from both sides.
TEST(Retention, RemovesApplicationLogRowsOlderThan30Days) {
    test::TempDir dir;
    const auto path = migrated_file(dir);
    auto database = Database::open(path);
    ASSERT_TRUE(database) << database.error();
    (*database)->lock()->exec(
        "INSERT INTO system_logs (level, source, message, created_at) VALUES "
        "('info', 'a', 'old', datetime('now', '-31 days')), ('warn', 'a', 'older', datetime('now', '-400 "
        "days')), "
        "('info', 'a', 'recent', datetime('now', '-29 days')), ('error', 'a', 'now', datetime('now'))");

    test::LogCapture log("brix_server::db");
    // SQLite stamped the rows with its own datetime('now'), so the pass gets the real time as
    // well; a manual clock would not match them.
    db::run_retention_pass(**database, std::chrono::system_clock::now());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"db-retention: trimmed 2 old system_logs rows"});
    EXPECT_EQ((*database)
                  ->lock()
                  ->execAndGet("SELECT group_concat(message) FROM (SELECT message FROM system_logs ORDER BY id)")
                  .getString(),
              "recent,now");

    db::run_retention_pass(**database, std::chrono::system_clock::now());
    EXPECT_EQ(log.messages().size(), 1u) << "a pass with nothing to remove says nothing";
}

// Position in the table decides here: the 40-day-old second row takes the 1970 row before it
// along, while the 1970 row after it stays because the only row stored later is one day old.
// Judged by date alone, both 1970 rows would go.
TEST(Retention, RowsStampedByAnUnsetClockGoOnlyAfterALaterRowIsOld) {
    test::TempDir dir;
    auto database = Database::open(migrated_file(dir));
    ASSERT_TRUE(database) << database.error();
    // Two boots that never got the time, one before and one after a row 40 days old.
    (*database)->lock()->exec(
        "INSERT INTO system_logs (level, source, message, created_at) VALUES "
        "('info', 'a', 'unset before', '1970-01-01 00:00:40'), ('info', 'a', 'old', datetime('now', '-40 days')), "
        "('info', 'a', 'unset after', '1970-01-01 00:00:40'), ('info', 'a', 'recent', datetime('now', '-1 days'))");
    db::run_retention_pass(**database, std::chrono::system_clock::now());
    EXPECT_EQ((*database)
                  ->lock()
                  ->execAndGet("SELECT group_concat(message) FROM (SELECT message FROM system_logs ORDER BY id)")
                  .getString(),
              "unset after,recent");
}

// With the table gone the delete fails. The pass has to turn that into a single log message with
// SQLite's text, without an exception reaching the caller.
TEST(Retention, AFailureIsAWarningForTheNextPass) {
    test::TempDir dir;
    auto database = Database::open(migrated_file(dir));
    ASSERT_TRUE(database) << database.error();
    (*database)->lock()->exec("DROP TABLE system_logs");
    test::LogCapture log("brix_server::db");
    db::run_retention_pass(**database, std::chrono::system_clock::now());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"db-retention: delete failed: no such table: system_logs"});
}

}  // namespace
}  // namespace brix
