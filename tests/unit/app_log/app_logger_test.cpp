/*
 * Tests the path of a log line from the caller to the system_logs table. AppLogger puts lines into
 * a bounded LogQueue, and a LogWriter takes them out in batches and stores them. Tests that go
 * through AppLogger have a writer running in the background, so they flush, or release the logger,
 * before they count rows; holding the database lock is how they stall it. The others call run_once
 * themselves with a queue of their own, some with a manual clock, which makes batches, retries and
 * time stamps exact.
 */
#include "app_log/app_logger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app_log/log_writer.hpp"
#include "clock/rfc3339.hpp"
#include "support/eventually.hpp"
#include "support/log_tables.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace brix::app_log {
namespace {

using namespace std::chrono_literals;

using test::eventually;

struct Row {
    std::string level;
    std::string source;
    std::string message;
    // Lets whole vectors of rows be compared, so a missing, extra or misplaced row fails the test.
    bool operator==(const Row&) const = default;
};

class AppLoggerTest : public ::testing::Test {
protected:
    // Reads in id order, which is the order in which the writer inserted the rows.
    std::vector<Row> rows() {
        auto db = database_->lock();
        SQLite::Statement query(*db, "SELECT level, source, message FROM system_logs ORDER BY id");
        std::vector<Row> out;
        while (query.executeStep()) {
            out.push_back(
                {query.getColumn(0).getString(), query.getColumn(1).getString(), query.getColumn(2).getString()});
        }
        return out;
    }

    int row_count() { return database_->lock()->execAndGet("SELECT COUNT(*) FROM system_logs").getInt(); }

    // Declared before the database so that it is destroyed after it, and the fixture lets go of
    // the database before its directory.
    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_log_database(dir_ / "brix.db");
};

TEST_F(AppLoggerTest, StoresCleanedLinesAndLosesUnknownLevels) {
    auto logger = AppLogger::start(database_).value();
    // The carriage return is dropped and the newline stays. The 5000 characters are cut to 4096
    // and the marker is added after the cut, so the stored text is 14 bytes longer than 4096. The
    // debug line between them is refused, yet the line after it is still stored.
    logger->log("info", "camera", "started\r\n");
    logger->log("debug", "camera", "refused by the table");
    logger->log("error", "camera", std::string(5000, 'x'));
    logger->flush();

    const std::vector<Row> expected = {
        {"info", "camera", "started\n"},
        {"error", "camera", std::string(4096, 'x') + "\xe2\x80\xa6[truncated]"},
    };
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(logger->counters().processed, 3u);  // the refused line counts as handled
}

TEST_F(AppLoggerTest, StalledWriterDropsTheOldestAndWarnsEvery100Drops) {
    auto logger = AppLogger::start(database_).value();
    {
        auto held = database_->lock();
        // The test must wait until the writer has taken this line. Were it still queued, it would
        // be the oldest entry and the first to be dropped, and the counts below would be off by
        // one.
        logger->log("info", "test", "first");
        // The writer has taken the first line and now waits for the connection.
        ASSERT_TRUE(eventually([&] { return logger->counters().queued == 0; }));

        for (int i = 0; i < 1124; ++i) logger->log("info", "test", fmt::format("line {}", i));
        const auto counters = logger->counters();
        EXPECT_EQ(counters.queued, 1024u);
        EXPECT_EQ(counters.dropped, 101u);  // 100 lines, then one more pushed out by the warning
        // The first line, the 1124 of the loop and the warning. Less the one the writer holds and
        // the 1024 still queued, that leaves the 101 dropped.
        EXPECT_EQ(counters.enqueued, 1126u);
        // Dropped lines count as processed, so that a flush need not wait for lines that will
        // never be stored. The first line is not counted yet, as its write is still blocked.
        EXPECT_EQ(counters.processed, 101u);
    }
    logger->flush();

    const auto stored = rows();
    // The first line plus the 1024 that were queued when the lock was released.
    ASSERT_EQ(stored.size(), 1025u);
    EXPECT_EQ(stored.front().message, "first");
    EXPECT_EQ(stored[1].message, "line 101");
    EXPECT_EQ(stored[1023].message, "line 1123");
    EXPECT_EQ(stored.back(), (Row{"warn", "logger",
                                  "dropped 100 log entries due to ring-buffer saturation (capacity 1024); "
                                  "producers are outrunning the SQLite drain"}));
}

TEST(LogQueue, WarningRepeatsAfterEachFurther100Drops) {
    LogQueue queue;
    // The 300 lines beyond the capacity cost 300 entries and the three warnings one each, hence
    // 303. The oldest go first, so the warnings themselves are still in the queue.
    for (int i = 0; i < 1024 + 300; ++i) queue.push(LogEntry{"info", "t", "m"});
    LogQueue::Counters counters = queue.counters();
    // Warnings at 100, 200 and 300 drops, each then pushing out one more line.
    EXPECT_EQ(counters.dropped, 303u);
    // Asks for the full capacity at once, without waiting, so that one batch holds all that is
    // left.
    const auto batch = queue.take_batch(LogQueue::kCapacity, 0ms);
    std::vector<std::string> warnings;
    // Twelve characters reach just past the number, which is the part that differs between the
    // warnings.
    for (const auto& entry : batch.entries) {
        if (entry.source == "logger") warnings.push_back(entry.message.substr(0, 12));
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"dropped 100 ", "dropped 200 ", "dropped 300 "}));
}

TEST_F(AppLoggerTest, WriterStoresAtMost500PerBatch) {
    auto queue = std::make_shared<LogQueue>();
    LogWriter writer(queue, database_);
    // Exactly the capacity, so nothing is dropped and no warning is added to the count. Three
    // passes then store 500, 500 and the remaining 24.
    for (int i = 0; i < 1024; ++i) queue->push(LogEntry{"info", "t", "m"});

    std::vector<int> after_each;
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_TRUE(writer.run_once());
        after_each.push_back(row_count());
    }
    EXPECT_EQ(after_each, (std::vector<int>{500, 1000, 1024}));
    EXPECT_EQ(queue->counters().processed, 1024u);

    queue->stop();
    // With the queue stopped and empty, run_once returns false, which tells a loop around it to
    // end.
    EXPECT_FALSE(writer.run_once());
}

TEST_F(AppLoggerTest, EveryHundredthBatchTrimsToTheNewest5000Rows) {
    // The recursive query creates 6000 rows in one statement, enough to be over the limit from the
    // start.
    database_->lock()->exec(
        "INSERT INTO system_logs (level, source, message) WITH RECURSIVE n(i) AS "
        "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) SELECT 'info', 'seed', 'old' FROM n");
    auto queue = std::make_shared<LogQueue>();
    LogWriter writer(queue, database_);
    // One push and one run per turn make each line a batch of its own. After 99 batches there are
    // 6000 + 99 rows, still untrimmed; the hundredth makes 6100, and the trim removes the oldest
    // 1100.
    for (int batch = 1; batch <= 100; ++batch) {
        queue->push(LogEntry{"info", "t", fmt::format("batch {}", batch)});
        writer.run_once();
        if (batch == 99) {
            EXPECT_EQ(row_count(), 6099);
        }
    }
    EXPECT_EQ(row_count(), 5000);
    auto db = database_->lock();
    // A span of 4999 across 5000 rows leaves no gap in the ids, so the trim took one unbroken run
    // from the old end.
    EXPECT_EQ(db->execAndGet("SELECT MAX(id) - MIN(id) FROM system_logs").getInt(), 4999);
    EXPECT_EQ(db->execAndGet("SELECT message FROM system_logs ORDER BY id DESC LIMIT 1").getString(), "batch 100");
}

TEST_F(AppLoggerTest, AWallClockStepMovesTheRowsThisRunStoredBeforeIt) {
    // Stands for a row from an earlier process. This writer did not store it, so the clock step
    // must leave its stamp alone.
    database_->lock()->exec(
        "INSERT INTO system_logs (level, source, message, created_at) VALUES ('info', 'seed', 'earlier run', "
        "'2026-01-02 03:04:05')");
    test::ManualClock clock;
    auto queue = std::make_shared<LogQueue>();
    LogWriter writer(queue, database_, clock);
    const auto stored = [&](const std::string& message) {
        queue->push(LogEntry{"info", "t", message});
        writer.run_once();
    };
    // Seconds between the stored stamp and an earlier one. The difference is in fractions of a
    // day, so it is multiplied by 86400 and rounded before the cast, which would otherwise cut a
    // value just below a whole second.
    const auto moved_s = [&](const std::string& message, const std::string& before) {
        return database_->lock()
            ->execAndGet("SELECT CAST(round((julianday(created_at) - julianday('" + before +
                         "')) * 86400) AS INTEGER) FROM system_logs WHERE message = '" + message + "'")
            .getInt64();
    };
    const auto stamp = [&](const std::string& message) {
        return database_->lock()
            ->execAndGet("SELECT created_at FROM system_logs WHERE message = '" + message + "'")
            .getString();
    };
    stored("camera started");
    stored("recording started");
    const auto camera = stamp("camera started");
    const auto recording = stamp("recording started");

    // Time arrives two months on; the writer sees it while idle, before the next line.
    clock.set_system(clock.system_now() + std::chrono::hours(24 * 61));
    writer.run_once();
    stored("signed in");
    EXPECT_EQ(moved_s("camera started", camera), 61 * 86400);
    EXPECT_EQ(moved_s("recording started", recording), 61 * 86400);
    // Stamped by the set clock, which reads what the moved rows now read.
    EXPECT_EQ(stamp("signed in"), stamp("camera started"));
    EXPECT_EQ(stamp("earlier run"), "2026-01-02 03:04:05");
}

// SQLite's own page limit stands in for a full card: every write that needs a page more fails
// with "database or disk is full", as it does at ENOSPC.
class FullDatabaseTest : public AppLoggerTest {
protected:
    // Freezes the file at its present page count, then uses up the room inside existing pages.
    // Both tables need filling: with free space left in a page of system_logs, a short log line
    // would still fit and the write would not fail.
    void fill() {
        auto db = database_->lock();
        db->exec("CREATE TABLE IF NOT EXISTS filler (x)");
        const auto pages = db->execAndGet("PRAGMA page_count").getInt64();
        db->exec(fmt::format("PRAGMA max_page_count = {}", pages));
        while (db->tryExec("INSERT INTO filler VALUES (randomblob(64))") == SQLITE_OK) {
        }
        while (db->tryExec("INSERT INTO system_logs (level, source, message) VALUES ('info', 'f', 'filler')") ==
               SQLITE_OK) {
        }
    }
    // Removes the filler by its source "f", which the tests use for nothing else, so lines written
    // by the writer are left in place.
    void space_back() {
        auto db = database_->lock();
        db->exec("PRAGMA max_page_count = 1073741823; DELETE FROM system_logs WHERE source = 'f'; DROP TABLE filler");
    }
    std::vector<std::string> stored(const std::string& source = "t") {
        SQLite::Statement query(*database_->lock(), "SELECT message FROM system_logs WHERE source = ?1 ORDER BY id");
        query.bind(1, source);
        std::vector<std::string> out;
        while (query.executeStep()) out.push_back(query.getColumn(0).getString());
        return out;
    }
    // Returns an empty string when the line was not stored, so the caller's comparison fails with
    // both values shown.
    std::string stamp_of(const std::string& message) {
        SQLite::Statement query(*database_->lock(), "SELECT created_at FROM system_logs WHERE message = ?1");
        query.bind(1, message);
        return query.executeStep() ? query.getColumn(0).getString() : std::string();
    }
    // Rounds down to whole seconds and uses the same text form as created_at, so that stamps can
    // be compared as strings.
    static std::string sql_stamp(Clock::System time) {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
        return fmt::format("{:%Y-%m-%d %H:%M:%S}", seconds);
    }

    test::ManualClock clock_;
    std::shared_ptr<LogQueue> queue_ = std::make_shared<LogQueue>();
    // Comes last because it is built from the queue and the clock above and the database of the
    // base class. No thread runs it; a test decides when each pass happens.
    LogWriter writer_{queue_, database_, clock_};
};

TEST_F(FullDatabaseTest, LinesAFailedCommitLeftAreWrittenInOrderOnceSpaceIsBack) {
    fill();
    std::vector<std::string> stamps;
    // Each pass takes one line and fails to store it. The minute between them gives the three
    // lines different stamps, so a shift applied to the wrong line would show.
    for (int i = 0; i < 3; ++i) {
        queue_->push(LogEntry{"info", "t", fmt::format("held {}", i)});
        stamps.push_back(sql_stamp(clock_.system_now()));
        writer_.run_once();
        clock_.advance(std::chrono::minutes(1));
    }
    EXPECT_EQ(stored(), std::vector<std::string>{});
    // Handled all the same: a flush does not wait for the card.
    EXPECT_EQ(queue_->counters().processed, queue_->counters().enqueued);

    // Time arrives while they are held: their stamps move with it.
    clock_.set_system(clock_.system_now() + std::chrono::hours(24 * 30));
    writer_.run_once();
    EXPECT_EQ(stored(), std::vector<std::string>{});
    space_back();
    // Held lines are not tried again on each pass, so the clock must move by the retry interval
    // before the next run writes them.
    clock_.advance(LogWriter::kRetryEvery);
    writer_.run_once();
    EXPECT_EQ(stored(), (std::vector<std::string>{"held 0", "held 1", "held 2"}));
    for (int i = 0; i < 3; ++i) {
        // The expected stamp is the one noted when the line was queued, moved by the 30 days of
        // the clock step. The minutes advanced in between must not shift it.
        const auto moved =
            database_->lock()->execAndGet(fmt::format("SELECT datetime('{}', '+30 days')", stamps[i])).getString();
        EXPECT_EQ(stamp_of(fmt::format("held {}", i)), moved) << i;
    }
}

TEST_F(FullDatabaseTest, ALossTheBoundForcesIsWrittenAsOneRowWithItsCountAndSpan) {
    fill();
    const auto first = clock_.system_now();
    const int extra = 7;
    for (std::size_t i = 0; i < LogWriter::kMaxUnwritten + extra; ++i) {
        queue_->push(LogEntry{"info", "t", fmt::format("line {}", i)});
        if (i == extra - 1) clock_.advance(std::chrono::seconds(5));
        writer_.run_once();
    }
    EXPECT_EQ(stored(), std::vector<std::string>{});
    space_back();
    clock_.advance(LogWriter::kRetryEvery);
    writer_.run_once();
    const auto lines = stored();
    ASSERT_EQ(lines.size(), LogWriter::kMaxUnwritten);
    EXPECT_EQ(lines.front(), fmt::format("line {}", extra));
    EXPECT_EQ(stored("logger"),
              std::vector<std::string>{
                  fmt::format("{} log entries lost while the database could not store them, queued from {} to {}",
                              extra, format_rfc3339_utc(first), format_rfc3339_utc(first + std::chrono::seconds(5)))});
}

TEST_F(AppLoggerTest, FlushWithNothingPendingReturnsAtOnce) {
    // With nothing pending, a flush that waited at all would hang here for its whole limit.
    auto logger = AppLogger::start(database_, AppLogger::Options{24h}).value();
    // A flush that gives up reports it on stderr, so empty output shows that neither call ran into
    // its limit.
    testing::internal::CaptureStderr();
    logger->flush();
    logger->log("info", "t", "m");
    logger->flush();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(row_count(), 1);
}

TEST_F(AppLoggerTest, FlushGivesUpOnAStalledWriterWithItsLine) {
    auto logger = AppLogger::start(database_, AppLogger::Options{200ms}).value();
    {
        auto held = database_->lock();
        logger->log("info", "t", "m");
        testing::internal::CaptureStderr();
        logger->flush();
        const auto line = testing::internal::GetCapturedStderr();
        // The time waited varies from run to run, so a pattern is matched. The counts are fixed:
        // one line was queued and none had been handled.
        EXPECT_TRUE(std::regex_match(
            line, std::regex(R"(applogger: flush timed out after 0\.[0-9]{1,9}s \(processed 0/1\)\n)")))
            << line;
    }
    // With the lock released the writer can finish. Giving up on the first flush ended just the
    // wait, and the line is still stored.
    logger->flush();
    EXPECT_EQ(row_count(), 1);
}

TEST_F(AppLoggerTest, ReleasingTheLastHandleStoresWhatIsQueued) {
    auto logger = AppLogger::start(database_).value();
    {
        auto held = database_->lock();
        // More than one batch of 500 but below the capacity of 1024, so nothing is dropped and the
        // shutdown has to go on past a single batch.
        for (int i = 0; i < 700; ++i) logger->log("info", "t", "m");
    }
    // No flush comes before the count, so the release itself must not return until the writer has
    // stored the rest.
    logger.reset();
    EXPECT_EQ(row_count(), 700);
}

}  // namespace
}  // namespace brix::app_log
