/*
 * Drives the logger that writes telemetry state into telemetry_log, and checks the rows it leaves
 * in a real migrated database. Most tests call pass() directly, one call standing for one tick,
 * and the last runs the thread loop that makes those calls on the clock. A pass may move earlier
 * stamps after a clock step, prune old rows and write a row, so the tests set up the clock, the
 * running flag and the table first and then count or read rows. The manual clock has separate
 * system and steady times, which lets a test step one without the other.
 */
#include "services/telemetry/views/position_logger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "clock/wall_clock_steps.hpp"
#include "db/database.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/track_log_store.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::telemetry {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class PositionLoggerTest : public testing::Test {
protected:
    // The condition is pasted into the SQL as it stands; the default "1" is true for every row.
    std::int64_t rows(const std::string& where = "1") {
        return database_->lock()->execAndGet("SELECT COUNT(*) FROM telemetry_log WHERE " + where).getInt64();
    }
    // A row stamped at the start or the end of the UTC day `days` before the logger's now.
    void old_row(int days, const char* time) {
        // Builds the stamp from the manual clock's date, so the row's age does not depend on the
        // day the test runs. The mode 'old' tells these rows from the logger's own.
        SQLite::Statement insert(*database_->lock(),
                                 fmt::format("INSERT INTO telemetry_log (ts, flight_mode) VALUES (date(?1, "
                                             "'unixepoch', '-{} days') || 'T{}', 'old')",
                                             days, time));
        insert.bind(1, sql_unix_time(clock_.system_now()));
        insert.exec();
    }
    // Passes do not advance the clock, so rows written in one call share a stamp; the logger
    // counts its ticks by calls.
    void passes(int count) {
        for (int i = 0; i < count; ++i) logger_.pass();
    }

    test::ManualClock clock_;
    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
    TelemetryService telemetry_{clock_};
    // Declared last because it is built from the telemetry, database and clock above; it is also
    // destroyed first, before any of them.
    PositionLogger logger_{telemetry_, *database_, clock_};
};

TEST_F(PositionLoggerTest, WritesNothingAndPrunesNothingWhileTelemetryIsStopped) {
    old_row(40, "00:00:00.000Z");
    // 120 passes would cover two prune ticks if stopped passes counted, yet the 40-day-old row
    // must survive.
    passes(120);
    EXPECT_EQ(rows(), 1);
    telemetry_.cells().running.store(true);
    logger_.pass();
    EXPECT_EQ(rows(), 1);  // the first tick pruned the old row and wrote its own
    EXPECT_EQ(rows("flight_mode = 'old'"), 0);
}

TEST_F(PositionLoggerTest, RowCarriesTheMaskedStateInTheLoggedUnits) {
    telemetry_.cells().running.store(true);
    VehiclePosition p;
    p.flight_mode = "LOITER";
    p.lat = 47.3977419;
    p.lon = 8.5455938;
    p.alt = 488.2F;
    p.heading = 271.5F;
    p.groundspeed = 12.3F;
    p.airspeed = 14.1F;
    p.armed = true;
    p.satellites = 11;
    p.fix_type = 3;
    p.battery_remaining = 87;
    telemetry_.cells().position.set(p);
    // Freshness is judged from this steady-clock stamp: an age of exactly 5 s still passes, and
    // 5.001 s does not.
    telemetry_.cells().gps_last_at.set(clock_.steady_now());
    clock_.advance(seconds(5));  // still fresh
    logger_.pass();
    clock_.advance(std::chrono::milliseconds(1));  // stale: no position, no fix
    logger_.pass();

    SQLite::Statement row(*database_->lock(),
                          "SELECT ts, lat, lon, alt, relative_alt, vx, vy, vz, hdg, fix_type, satellites, "
                          "battery_pct, flight_mode, armed FROM telemetry_log ORDER BY id");
    ASSERT_TRUE(row.executeStep());
    // Stamped by the logger's clock, which starts at 2025-12-18, to the millisecond.
    EXPECT_EQ(row.getColumn(0).getString(), "2025-12-18T00:00:05.000Z");
    EXPECT_EQ(row.getColumn(1).getDouble(), 47.3977419);
    EXPECT_EQ(row.getColumn(2).getDouble(), 8.5455938);
    // The logged floats are widened to double for storage, so the exact comparison needs the same
    // widening; the plain double 488.2 would not be equal.
    EXPECT_EQ(row.getColumn(3).getDouble(), static_cast<double>(488.2F));
    EXPECT_EQ(row.getColumn(4).getDouble(), 0.0);
    EXPECT_EQ(row.getColumn(5).getDouble(), static_cast<double>(12.3F));  // ground speed
    EXPECT_EQ(row.getColumn(6).getDouble(), static_cast<double>(14.1F));  // airspeed
    EXPECT_EQ(row.getColumn(7).getDouble(), 0.0);
    EXPECT_EQ(row.getColumn(8).getDouble(), static_cast<double>(271.5F));
    EXPECT_EQ(row.getColumn(9).getInt(), 3);
    EXPECT_EQ(row.getColumn(10).getInt(), 11);
    EXPECT_EQ(row.getColumn(11).getDouble(), 87.0);
    EXPECT_EQ(row.getColumn(12).getString(), "LOITER");
    EXPECT_EQ(row.getColumn(13).getInt(), 1);
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), "2025-12-18T00:00:05.001Z");
    EXPECT_EQ(row.getColumn(1).getDouble(), 0.0);
    EXPECT_EQ(row.getColumn(2).getDouble(), 0.0);
    EXPECT_EQ(row.getColumn(9).getInt(), 0);
    EXPECT_EQ(row.getColumn(10).getInt(), 0);
    // Only the position, fix type and satellites are blanked when the GPS data is stale; altitude
    // keeps its last value.
    EXPECT_EQ(row.getColumn(3).getDouble(), static_cast<double>(488.2F));
}

TEST_F(PositionLoggerTest, PrunesWholeDaysBeforeThirtyDaysAgoOnEverySixtiethTick) {
    telemetry_.cells().running.store(true);
    // The clock starts at 2025-12-18, so this row is 2025-11-17T23:59:59.999Z and the next is
    // 2025-11-18T00:00:00.000Z. They are one millisecond apart, on either side of the cutoff.
    old_row(31, "23:59:59.999Z");
    old_row(30, "00:00:00.000Z");  // the date 30 days back stays until that date has passed
    logger_.pass();
    EXPECT_EQ(rows("flight_mode = 'old'"), 1);
    EXPECT_EQ(rows("flight_mode = 'old' AND ts LIKE '%T00:00:00.000Z'"), 1);

    old_row(45, "12:00:00.000Z");
    // The pass above was tick 0, which pruned; none of these 59 may, so the 45-day-old row stays
    // beside the 30-day-old one.
    passes(59);  // ticks 1 to 59
    EXPECT_EQ(rows("flight_mode = 'old'"), 2);
    // Seconds while telemetry is stopped do not count.
    telemetry_.cells().running.store(false);
    passes(10);
    telemetry_.cells().running.store(true);
    // Had the ten stopped passes counted, this would be tick 70 and the 45-day-old row would
    // remain.
    logger_.pass();  // tick 60
    EXPECT_EQ(rows("flight_mode = 'old'"), 1);
    // 1 + 59 + 1 running passes wrote a row each, and the ten stopped ones wrote none.
    EXPECT_EQ(rows("flight_mode <> 'old'"), 61);
}

TEST_F(PositionLoggerTest, RowsStampedByAnUnsetClockGoOnlyAfterALaterRowIsOld) {
    telemetry_.cells().running.store(true);
    const auto stamped = [&](const char* ts, const char* mode) {
        database_->lock()->exec(
            fmt::format("INSERT INTO telemetry_log (ts, flight_mode) VALUES ('{}', '{}')", ts, mode));
    };
    stamped("1970-01-01T00:05:00.000Z", "unset-before");  // a boot that never got the time
    old_row(40, "12:00:00.000Z");
    // By its stamp alone this row is far past the limit, but the rows after it are at most 29 days
    // old, so its real age is unknown and it must stay. The first 1970 row precedes a row 40 days
    // old and so must be at least that old.
    stamped("1970-01-01T00:05:00.000Z", "unset-after");  // written after a row 40 days old
    old_row(29, "12:00:00.000Z");
    logger_.pass();  // the first tick prunes
    EXPECT_EQ(rows("flight_mode = 'unset-before'"), 0);
    EXPECT_EQ(rows("flight_mode = 'unset-after'"), 1);
    EXPECT_EQ(rows("flight_mode = 'old'"), 1);
}

TEST_F(PositionLoggerTest, AWallClockStepMovesTheRowsAndNotesThisRunWroteBeforeIt) {
    const auto stamps = [&] {
        std::vector<double> out;  // Julian days, in row order
        SQLite::Statement row(*database_->lock(), "SELECT julianday(ts) FROM telemetry_log ORDER BY id");
        while (row.executeStep()) out.push_back(row.getColumn(0).getDouble());
        return out;
    };
    const auto moved_by = [](double before, double after) {
        // A day has 86,400,000 ms; rounding removes the small error of Julian days held as
        // doubles.
        return std::llround((after - before) * 86'400'000.0);  // milliseconds
    };
    old_row(2, "12:00:00.000Z");  // an earlier run's row: its clock was right
    telemetry_.cells().running.store(true);
    passes(3);
    // Row 1 is the earlier run's, so id 2 is the first row this run wrote. The note is keyed by
    // that row's stamp.
    const auto first_ts = database_->lock()->execAndGet("SELECT ts FROM telemetry_log WHERE id = 2").getString();
    ASSERT_TRUE(store_flight_note(*database_->lock(), first_ts, "before the step"));
    const auto before = stamps();

    // Time arrives: the wall clock steps a day and half a second ahead, the steady one goes on.
    clock_.set_system(clock_.system_now() + std::chrono::hours(24) + std::chrono::milliseconds(500));
    // One pass both moves the three earlier rows and writes a fifth with the new time, so the
    // fifth has no earlier stamp to compare.
    logger_.pass();
    const auto after = stamps();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(moved_by(before[0], after[0]), 0);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(moved_by(before[i], after[i]), 86'400'500) << i;
    const auto moved_ts = database_->lock()->execAndGet("SELECT ts FROM telemetry_log WHERE id = 2").getString();
    // Looked up by the moved stamp: a note left under the old one would no longer match its
    // flight.
    EXPECT_EQ(
        database_->lock()->execAndGet("SELECT note FROM flight_notes WHERE start_ts = '" + moved_ts + "'").getString(),
        "before the step");

    // A step back while telemetry is stopped moves every row of this run, none of the earlier one.
    telemetry_.cells().running.store(false);
    clock_.set_system(clock_.system_now() - std::chrono::hours(48));
    logger_.pass();
    const auto back = stamps();
    EXPECT_EQ(moved_by(after[0], back[0]), 0);
    // Includes row 5, written after the first step: 48 hours back is -172,800,000 ms for all four
    // rows of this run.
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(moved_by(after[i], back[i]), -172'800'000) << i;
    // Slewing, a little at each look, moves nothing.
    telemetry_.cells().running.store(true);
    for (int i = 0; i < 3; ++i) {
        // Each look finds the clock only 900 ms further off than the last, though the three add up
        // to 2.7 s.
        clock_.set_system(clock_.system_now() + std::chrono::milliseconds(900));
        logger_.pass();
    }
    EXPECT_EQ(stamps()[1], back[1]);
}

TEST_F(PositionLoggerTest, FailedWritesAreReportedAfterEverySuccessAndMarkedOnceWrittenAgain) {
    test::LogCapture log("brix_server::services::telemetry");
    telemetry_.cells().running.store(true);
    const auto fill = [&] {
        // The trigger makes each insert fail with a fixed message without filling a disk; the same
        // message must appear in the log and in the gap mark.
        database_->lock()->exec(
            "CREATE TRIGGER full_disk BEFORE INSERT ON telemetry_log BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    };
    const auto space_back = [&] { database_->lock()->exec("DROP TRIGGER full_disk"); };
    const auto reports = [&] { return log.count("telemetry: track log row not written: disk is full"); };
    passes(2);
    fill();
    // Taken before the first failing pass, since the mark must carry the time the gap began and
    // not the time writing resumed.
    const auto first_lost = sql_unix_time(clock_.system_now());
    logger_.pass();
    EXPECT_EQ(reports(), 1u);
    // At 9 min 59 s after the first report three more failures stay silent; the one at exactly ten
    // minutes is reported again.
    clock_.advance(minutes(10) - seconds(1));
    passes(3);
    EXPECT_EQ(reports(), 1u);
    clock_.advance(seconds(1));
    logger_.pass();
    EXPECT_EQ(reports(), 2u);

    space_back();
    logger_.pass();
    EXPECT_EQ(log.count("telemetry: track log rows written again"), 1u);
    ASSERT_EQ(rows(), 4);  // two rows, the mark of the gap, the row that ends it
    SQLite::Statement mark(*database_->lock(),
                           "SELECT flight_mode, julianday(ts) - julianday(?1, 'unixepoch') FROM telemetry_log WHERE "
                           "id = 3");
    mark.bind(1, first_lost);
    ASSERT_TRUE(mark.executeStep());
    EXPECT_EQ(mark.getColumn(0).getString(), "TRACK_GAP: rows not written (disk is full)");
    // 1e-8 of a day is about 0.86 ms. A mark stamped when writing resumed, ten minutes later,
    // would be off by about 0.007.
    EXPECT_LT(std::abs(mark.getColumn(1).getDouble()), 1e-8);  // stamped where the gap began

    // The next failure after a written row is reported at once, however soon it comes.
    fill();
    // The clock has not moved since the last report, so this one appears only because a successful
    // write resets the ten-minute limit.
    logger_.pass();
    EXPECT_EQ(reports(), 3u);
}

TEST_F(PositionLoggerTest, ThreadWritesARowEverySecondOfTheClock) {
    telemetry_.cells().running.store(true);
    std::jthread thread([&](std::stop_token stop) {
        // This shared_ptr points at the fixture's member but owns nothing, so it never deletes it;
        // the thread must therefore be joined before the fixture goes away.
        run_position_logger({std::shared_ptr<void>(), &telemetry_}, database_, clock_, stop);
    });
    for (int second = 1; second <= 3; ++second) {
        // Waits until the thread is sleeping on the clock; advancing earlier could slip past
        // before its wait began, and that second's row would not come.
        ASSERT_TRUE(clock_.await_waiters(1));
        clock_.advance(seconds(1));
        // The row is written on the other thread, so its arrival has to be polled for.
        ASSERT_TRUE(test::eventually([&] { return rows() == second; }));
    }
    thread.request_stop();
    // Joined before the last count so that no write can race with it; stopping must not add a row.
    thread.join();
    EXPECT_EQ(rows(), 3);
}

}  // namespace
}  // namespace brix::telemetry
