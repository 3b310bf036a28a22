#include "services/telemetry/views/position_logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/database.hpp"
#include "services/telemetry/telemetry_service.hpp"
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
    std::int64_t rows(const std::string& where = "1") {
        return database_->lock()->execAndGet("SELECT COUNT(*) FROM telemetry_log WHERE " + where).getInt64();
    }
    // A row stamped at the start or the end of the UTC day `days` ago.
    void old_row(int days, const char* time) {
        database_->lock()->exec(
            fmt::format("INSERT INTO telemetry_log (ts, flight_mode) VALUES (date('now', '-{} days') || 'T{}', 'old')",
                        days, time));
    }
    void passes(int count) {
        for (int i = 0; i < count; ++i) logger_.pass();
    }

    test::ManualClock clock_;
    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
    TelemetryService telemetry_{clock_};
    PositionLogger logger_{telemetry_, *database_, clock_};
};

TEST_F(PositionLoggerTest, WritesNothingAndPrunesNothingWhileTelemetryIsStopped) {
    old_row(40, "00:00:00.000Z");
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
    telemetry_.cells().gps_last_at.set(clock_.steady_now());
    clock_.advance(seconds(5));  // still fresh
    logger_.pass();
    clock_.advance(std::chrono::milliseconds(1));  // stale: no position, no fix
    logger_.pass();

    SQLite::Statement row(*database_->lock(),
                          "SELECT ts, lat, lon, alt, relative_alt, vx, vy, vz, hdg, fix_type, satellites, "
                          "battery_pct, flight_mode, armed FROM telemetry_log ORDER BY id");
    ASSERT_TRUE(row.executeStep());
    EXPECT_THAT(row.getColumn(0).getString(),
                testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z"));
    EXPECT_EQ(row.getColumn(1).getDouble(), 47.3977419);
    EXPECT_EQ(row.getColumn(2).getDouble(), 8.5455938);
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
    EXPECT_EQ(row.getColumn(1).getDouble(), 0.0);
    EXPECT_EQ(row.getColumn(2).getDouble(), 0.0);
    EXPECT_EQ(row.getColumn(9).getInt(), 0);
    EXPECT_EQ(row.getColumn(10).getInt(), 0);
    EXPECT_EQ(row.getColumn(3).getDouble(), static_cast<double>(488.2F));
}

TEST_F(PositionLoggerTest, PrunesWholeDaysBeforeThirtyDaysAgoOnEverySixtiethTick) {
    telemetry_.cells().running.store(true);
    old_row(31, "23:59:59.999Z");
    old_row(30, "00:00:00.000Z");  // the date 30 days back stays until that date has passed
    logger_.pass();
    EXPECT_EQ(rows("flight_mode = 'old'"), 1);
    EXPECT_EQ(rows("ts LIKE '%T00:00:00.000Z'"), 1);

    old_row(45, "12:00:00.000Z");
    passes(59);  // ticks 1 to 59
    EXPECT_EQ(rows("flight_mode = 'old'"), 2);
    // Seconds while telemetry is stopped do not count.
    telemetry_.cells().running.store(false);
    passes(10);
    telemetry_.cells().running.store(true);
    logger_.pass();  // tick 60
    EXPECT_EQ(rows("flight_mode = 'old'"), 1);
    EXPECT_EQ(rows("flight_mode <> 'old'"), 61);
}

TEST_F(PositionLoggerTest, FailedInsertIsReportedFirstThenAtMostEveryTenMinutes) {
    test::LogCapture log("brix_server::services::telemetry");
    telemetry_.cells().running.store(true);
    database_->lock()->exec(
        "CREATE TRIGGER full_disk BEFORE INSERT ON telemetry_log BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    const auto reports = [&] { return log.count("telemetry: track log row not written: disk is full"); };
    logger_.pass();
    EXPECT_EQ(reports(), 1u);
    clock_.advance(minutes(10) - seconds(1));
    passes(3);
    EXPECT_EQ(reports(), 1u);
    clock_.advance(seconds(1));
    logger_.pass();
    EXPECT_EQ(reports(), 2u);

    database_->lock()->exec("DROP TRIGGER full_disk");
    logger_.pass();
    EXPECT_EQ(rows(), 1);
}

TEST_F(PositionLoggerTest, ThreadWritesARowEverySecondOfTheClock) {
    telemetry_.cells().running.store(true);
    std::jthread thread([&](std::stop_token stop) {
        run_position_logger({std::shared_ptr<void>(), &telemetry_}, database_, clock_, stop);
    });
    for (int second = 1; second <= 3; ++second) {
        ASSERT_TRUE(clock_.await_waiters(1));
        clock_.advance(seconds(1));
        ASSERT_TRUE(test::eventually([&] { return rows() == second; }));
    }
    thread.request_stop();
    thread.join();
    EXPECT_EQ(rows(), 3);
}

}  // namespace
}  // namespace brix::telemetry
