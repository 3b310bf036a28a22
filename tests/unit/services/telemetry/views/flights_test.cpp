#include "services/telemetry/views/flights.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/database.hpp"
#include "services/backup/restore_database.hpp"
#include "services/telemetry/track_log_store.hpp"
#include "services/telemetry/views/flight_cache.hpp"
#include "services/telemetry/views/flight_walk_store.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::telemetry {
namespace {

struct Row {
    double at_s;  // seconds after 2026-12-14T10:00:00Z
    bool armed = true;
    std::string mode = "LOITER";
    float alt = 100;
    float vx = 5;
    int fix = 0;
    double lat = 0;
    double lon = 0;
};

class FlightsTest : public testing::Test {
protected:
    static std::string ts(double at_s) {
        const auto ms = static_cast<long long>(std::llround(at_s * 1000));
        return fmt::format("2026-12-14T{:02}:{:02}:{:02}.{:03}Z", 10 + ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                           ms % 1000);
    }
    void insert(const std::vector<Row>& rows) {
        auto db = database_->lock();
        for (const auto& r : rows) {
            SQLite::Statement insert(*db,
                                     "INSERT INTO telemetry_log (ts, lat, lon, alt, vx, fix_type, flight_mode, armed) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            insert.bind(1, ts(r.at_s));
            insert.bind(2, r.lat);
            insert.bind(3, r.lon);
            insert.bind(4, static_cast<double>(r.alt));
            insert.bind(5, static_cast<double>(r.vx));
            insert.bind(6, r.fix);
            insert.bind(7, r.mode);
            insert.bind(8, r.armed ? 1 : 0);
            insert.exec();
        }
    }
    // Armed samples one second apart from `from`.
    void armed_run(double from, int count, const std::string& mode = "LOITER") {
        std::vector<Row> rows;
        for (int i = 0; i < count; ++i) rows.push_back({.at_s = from + i, .mode = mode});
        insert(rows);
    }
    // Through the cache kept between listings, which must list what a start (going on from the
    // stored walk) and a whole fresh walk of the log do.
    std::vector<FlightSummary> flights() {
        SQLite::Database reader = database_->open_reader();
        auto listed = cache_.flights(reader);
        EXPECT_TRUE(listed) << listed.error();
        auto started = FlightCache(*database_).flights(reader);
        EXPECT_TRUE(started) << started.error();
        const auto fresh = full_walk();
        if (listed && started) {
            EXPECT_EQ(described(*listed), described(fresh));
            EXPECT_EQ(described(*started), described(fresh));
        }
        return listed.value_or(std::vector<FlightSummary>{});
    }
    std::vector<FlightSummary> full_walk() {
        SQLite::Database reader = database_->open_reader();
        FlightSplitter splitter;
        EXPECT_TRUE(walk_track_log(reader, splitter, 0));
        auto found = splitter.finish();
        EXPECT_TRUE(attach_notes(reader, found));
        return found;
    }
    static std::vector<std::string> described(const std::vector<FlightSummary>& flights) {
        std::vector<std::string> out;
        for (const auto& f : flights) {
            out.push_back(fmt::format("{} {} {} {} {} {} {} {} {} {} {}", f.start_ts, f.end_ts, f.duration_s, f.samples,
                                      f.min_alt, f.max_alt, f.max_groundspeed, fmt::join(f.flight_modes, "/"),
                                      f.distance_m, f.end_reason, f.note));
        }
        return out;
    }
    std::vector<std::string> starts() {
        std::vector<std::string> out;
        for (const auto& f : flights()) out.push_back(f.start_ts);
        return out;
    }

    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
    FlightCache cache_{*database_};
};

TEST_F(FlightsTest, EmptyLogHasNoFlights) {
    EXPECT_TRUE(flights().empty());
}

TEST_F(FlightsTest, RunsOfFiveArmedSamplesAreFlightsNewestFirst) {
    insert({{.at_s = 0, .armed = false}});
    armed_run(1, 4);  // too short
    insert({{.at_s = 5, .armed = false}});
    armed_run(6, 5);
    insert({{.at_s = 11, .armed = false}});  // belongs to no flight
    armed_run(12, 6);                        // the log ends armed
    const auto listed = flights();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].start_ts, ts(12));
    EXPECT_EQ(listed[0].samples, 6u);
    EXPECT_EQ(listed[1].start_ts, ts(6));
    EXPECT_EQ(listed[1].end_ts, ts(10));
    EXPECT_EQ(listed[1].samples, 5u);
    EXPECT_EQ(listed[1].duration_s, 4.0);
}

TEST_F(FlightsTest, AGapOfMoreThanTenSecondsEitherWayEndsAFlight) {
    struct Case {
        double gap_s;
        std::vector<std::string> starts;
    };
    // The second run follows the first in the log; a gap back in time is a boot whose clock was
    // not set, beginning again at the same early times.
    const Case cases[] = {
        {10.0, {ts(100)}},  {10.001, {ts(114.001), ts(100)}}, {12.0, {ts(116), ts(100)}},
        {-10.0, {ts(100)}}, {-10.001, {ts(93.999), ts(100)}}, {-104.0, {ts(0), ts(100)}},
    };
    for (const auto& c : cases) {
        database_->lock()->exec("DELETE FROM telemetry_log");
        armed_run(100, 5);
        armed_run(104 + c.gap_s, 5);
        EXPECT_EQ(starts(), c.starts) << c.gap_s;
    }
}

TEST_F(FlightsTest, BootsThatStampTheSameTimesNeverMerge) {
    // Two boots whose clock was not set, each flying 70 s from the same second after boot: by
    // time they interleave, by the order they were written they are two flights.
    const auto boot_flight = [&](double lat) {
        std::vector<Row> rows;
        for (int i = 0; i < 70; ++i) rows.push_back({.at_s = 300 + i + 0.25 * lat, .fix = 3, .lat = lat + i * 1e-5});
        insert(rows);
        insert({{.at_s = 371, .armed = false}});
    };
    boot_flight(0);
    boot_flight(1);
    const auto listed = flights();
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& flight : listed) {
        EXPECT_EQ(flight.samples, 70u);
        EXPECT_NEAR(flight.distance_m, 69 * 1.11195, 0.01);
    }
}

TEST_F(FlightsTest, AKeptListingFollowsNewRowsThePruneAndMovedStamps) {
    armed_run(0, 5);                         // rows 1-5
    insert({{.at_s = 5, .armed = false}});   // row 6
    armed_run(6, 12);                        // rows 7-18
    insert({{.at_s = 18, .armed = false}});  // row 19
    armed_run(20, 3);                        // too short yet
    EXPECT_EQ(starts(), (std::vector<std::string>{ts(6), ts(0)}));
    armed_run(23, 3);  // the open flight grows into one
    ASSERT_EQ(flights().front().samples, 6u);

    // The prune takes the first flight and the first rows of the second.
    database_->lock()->exec("DELETE FROM telemetry_log WHERE id <= 10");
    auto listed = flights();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].start_ts, ts(10));
    EXPECT_EQ(listed[1].samples, 8u);

    // A step of the wall clock moved every stamp.
    database_->lock()->exec("UPDATE telemetry_log SET ts = strftime('%Y-%m-%dT%H:%M:%fZ', ts, '+1 hours')");
    EXPECT_EQ(starts(), (std::vector<std::string>{ts(3620), ts(3610)}));
}

TEST_F(FlightsTest, AStepOfTheClockTakesTheStoredWalkBackBeforeTheFlightItSplits) {
    insert({{.at_s = 0, .armed = false}});  // row 1
    armed_run(1, 8);                        // rows 2-9: the last boot stopped in flight
    armed_run(14, 8);                       // rows 10-17: this boot, within 10 s, the same flight
    insert({{.at_s = 22, .armed = false}});
    ASSERT_EQ(flights().size(), 1u);
    const auto last = database_->lock()->execAndGet("SELECT MAX(id) FROM telemetry_log").getInt64();
    ASSERT_TRUE(queue_track_restamp(*database_->lock(), 10, last, std::chrono::hours(1)));
    EXPECT_EQ(database_->lock()->execAndGet("SELECT resume_id FROM flight_walk").getInt64(), 1);
    // Until the rows are moved the walk reads only the rows before them.
    SQLite::Database reader = database_->open_reader();
    const auto waiting = cache_.flights(reader).value();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].samples, 8u);
    EXPECT_EQ(waiting[0].start_ts, ts(1));
    while (move_track_stamps(*database_->lock()).value()) {
    }
    const auto listed = flights();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].start_ts, ts(3614));
    EXPECT_EQ(listed[1].samples, 8u);
}

TEST_F(FlightsTest, AGapTheLoggerFailedToWriteNeitherEndsAFlightNorCountsAsASample) {
    armed_run(0, 5);
    insert({{.at_s = 5, .mode = "TRACK_GAP: rows not written (database or disk is full)"}});
    armed_run(40, 5, "RTL");
    insert({{.at_s = 45, .armed = false}});
    // Without the mark the same 36 s gap ends the flight, as a gap of telemetry does.
    armed_run(100, 5);
    armed_run(140, 5, "RTL");
    const auto listed = flights();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].start_ts, ts(0));
    EXPECT_EQ(listed[2].end_ts, ts(44));
    EXPECT_EQ(listed[2].samples, 10u);
    EXPECT_EQ(listed[2].flight_modes, (std::vector<std::string>{"LOITER", "RTL"}));
    EXPECT_EQ(listed[2].end_reason, "RTL");
    EXPECT_EQ(listed[1].end_ts, ts(104));
    EXPECT_EQ(listed[0].start_ts, ts(140));
}

TEST_F(FlightsTest, UnreadableRowsNeitherEndNorExtendAFlight) {
    armed_run(0, 3);
    // Disarmed rows that would split the flight if they were read.
    database_->lock()->exec(
        "INSERT INTO telemetry_log (ts, flight_mode, armed) VALUES ('2026-12-14T10:00:02.500Z', X'ff', 0);"
        "INSERT INTO telemetry_log (ts, fix_type, armed) VALUES ('2026-12-14T10:00:02.600Z', 'three', 0);"
        "INSERT INTO telemetry_log (ts, armed) VALUES ('2026-12-14T10:00:02.700', 0);");
    armed_run(3, 2);
    // Nor are they the previous row: 10:00:14.5 comes 10.5 s after 10:00:04, a gap.
    database_->lock()->exec(
        "INSERT INTO telemetry_log (ts, fix_type, armed) VALUES ('2026-12-14T10:00:10.000Z', "
        "2.5, 1)");
    armed_run(14.5, 4);
    const auto listed = flights();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].samples, 5u);
    EXPECT_EQ(listed[0].end_ts, ts(4));
}

TEST_F(FlightsTest, SummaryTotalsAltitudeSpeedModesAndDistance) {
    constexpr double kOneDegreeM = 6371009 * 0.017453292519943295;
    insert({
        {.at_s = 0, .mode = "", .alt = 120.25F, .vx = -1, .fix = 3, .lat = 0, .lon = 0},
        {.at_s = 1, .mode = "LOITER", .alt = 110, .vx = 12.3F, .fix = 2, .lat = 5, .lon = 5},
        {.at_s = 2, .mode = "AUTO", .alt = 100.5F, .vx = 3, .fix = 3, .lat = 1, .lon = 0},
        {.at_s = 3, .mode = "", .alt = 110, .vx = 2, .fix = 0, .lat = 9, .lon = 9},
        {.at_s = 4.25, .mode = "LOITER", .alt = 105, .vx = 0.2F, .fix = 4, .lat = 1, .lon = 1},
    });
    const auto listed = flights();
    ASSERT_EQ(listed.size(), 1u);
    const auto& f = listed[0];
    EXPECT_EQ(f.duration_s, 4.25);
    EXPECT_EQ(f.min_alt, 100.5F);
    EXPECT_EQ(f.max_alt, 120.25F);
    EXPECT_EQ(f.max_groundspeed, 12.3F);
    EXPECT_EQ(f.flight_modes, (std::vector<std::string>{"LOITER", "AUTO"}));
    EXPECT_NEAR(f.distance_m, kOneDegreeM + haversine_m(1, 0, 1, 1), 1e-6);
    EXPECT_NEAR(haversine_m(1, 0, 1, 1), kOneDegreeM * std::cos(1 * 0.017453292519943295), 0.01);
    EXPECT_EQ(f.end_reason, "LOITER_END");
}

TEST_F(FlightsTest, NoFixNoDistanceAndNoForwardSpeedNoMaximum) {
    insert({
        {.at_s = 0, .vx = -2, .fix = 3, .lat = 10, .lon = 10},
        {.at_s = 1, .vx = -1, .fix = 2, .lat = 11, .lon = 10},
        {.at_s = 2, .vx = -1},
        {.at_s = 3, .vx = -1},
        {.at_s = 4, .vx = -3},
    });
    const auto listed = flights();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].distance_m, 0.0);  // a single fix
    EXPECT_EQ(listed[0].max_groundspeed, 0.0F);
}

TEST(FlightEndReason, FromTheLastModeInCapitals) {
    struct Case {
        const char* mode;
        float speed;
        const char* reason;
    };
    const Case cases[] = {
        {"", 3, "UNKNOWN"},
        {"UNKNOWN", 0, "UNKNOWN_END"},
        {"rtl", 9, "RTL"},
        {"Land", 2, "LANDED"},
        {"auto", 0.4F, "AUTO_DISARM"},
        {"auto", 0.5F, "AUTO_END"},
        {"Stabilize", 0, "DISARMED"},
        {"ACRO", 5, "DISARMED"},
        {"fbwa", 0, "DISARMED"},
        {"Manual", 0, "DISARMED"},
        {"CRUISE", 0, "DISARMED"},
        {"loiter", 0, "LOITER_END"},
        {"guided-ß", 0, "GUIDED-ß_END"},
    };
    for (const auto& c : cases) EXPECT_EQ(end_reason(c.mode, c.speed), c.reason) << c.mode << " " << c.speed;
}

TEST_F(FlightsTest, NotesAreAttachedByStartTime) {
    armed_run(0, 5);
    armed_run(30, 5);
    database_->lock()->exec("INSERT INTO flight_notes (start_ts, note) VALUES ('" + ts(30) +
                            "', '  survey  '), ('2020-01-01T00:00:00.000Z', 'gone')");
    const auto listed = flights();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].note, "  survey  ");
    EXPECT_EQ(listed[1].note, "");
}

// A month of flights, one an hour, stored as the walk left them: a start goes on from the stored
// walk and lists what a fresh walk of the whole log does.
class StoredWalkTest : public FlightsTest {
protected:
    static constexpr int kRowsPerHour = 35;  // 30 armed samples a second apart, then 5 disarmed

    // The hours from `first` on, counted from midnight (UTC) 31 days ago. Each flight starts 10 s
    // before its hour, so the one over midnight is the one the prune cuts short.
    void fly_hours(int first, int hours) const {
        database_->lock()->exec(fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL SELECT i + 1 FROM n WHERE i < {1}), "
            "s(i, h, k) AS (SELECT i, i / {2}, i % {2} FROM n) "
            "INSERT INTO telemetry_log (ts, lat, lon, alt, vx, fix_type, flight_mode, armed) "
            "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', date('now', '-31 days'), printf('%+.3f seconds', h * 3600 + k - "
            "10 + (k % 4) * 0.125)), 47 + k * 1e-4 + h * 1e-6, 8 + k * 1e-4, "
            "100 + (i % 13) * 0.1, (k % 9) * 0.7, CASE WHEN k % 4 = 0 THEN 2 ELSE 3 END, "
            "CASE WHEN k < 10 THEN 'LOITER' WHEN k < 20 THEN 'AUTO' WHEN h % 3 = 0 THEN 'Land' ELSE 'RTL' END, "
            "k < 30 FROM s",
            first * kRowsPerHour, (first + hours) * kRowsPerHour - 1, kRowsPerHour));
    }
    std::int64_t first_row_of_hour(int hour) const { return hour * kRowsPerHour + 1; }
    std::int64_t scalar(const std::string& sql) const { return database_->lock()->execAndGet(sql).getInt64(); }
    // A start, with nothing kept in memory, against a fresh walk of the whole log.
    void expect_a_start_lists_the_log() {
        SQLite::Database reader = database_->open_reader();
        const auto started = FlightCache(*database_).flights(reader);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(described(*started), described(full_walk()));
    }
};

TEST_F(StoredWalkTest, AStartGoesOnFromTheStoredWalkThroughNewRowsThePruneAndAStepOfTheClock) {
    fly_hours(0, 700);
    ASSERT_EQ(flights().size(), 700u);
    // The walk stored where it stopped, and a start takes the flights from there.
    EXPECT_EQ(scalar("SELECT resume_id FROM flight_walk"), 700 * kRowsPerHour);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM walked_flights"), 700);
    database_->lock()->exec("UPDATE walked_flights SET end_reason = 'STORED' WHERE first_row_id = 1");
    {
        SQLite::Database reader = database_->open_reader();
        EXPECT_EQ(FlightCache(*database_).flights(reader).value().back().end_reason, "STORED");
    }
    database_->lock()->exec("UPDATE walked_flights SET end_reason = 'LANDED' WHERE first_row_id = 1");

    fly_hours(700, 40);
    database_->lock()->exec(
        "INSERT INTO telemetry_log (ts, armed, flight_mode) SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ts, '+1 seconds'), "
        "1, 'AUTO' FROM telemetry_log WHERE id = (SELECT MAX(id) FROM telemetry_log)");
    EXPECT_EQ(flights().size(), 740u);  // the log ends with a run too short to be a flight

    // The first day goes, and the flight over midnight keeps its samples from midnight on.
    ASSERT_TRUE(prune_track_log(*database_->lock(), std::chrono::system_clock::now()));
    auto listed = flights();
    ASSERT_EQ(listed.size(), 740u - 24);
    EXPECT_TRUE(listed.back().start_ts.ends_with("T00:00:00.250Z")) << listed.back().start_ts;
    EXPECT_EQ(listed.back().samples, 20u);

    // This boot's rows, from hour 720 on, move by the clock's step: the stored walk goes back to
    // the row before them instead of being dropped.
    const std::int64_t boot = first_row_of_hour(720);
    ASSERT_TRUE(queue_track_restamp(*database_->lock(), boot, scalar("SELECT MAX(id) FROM telemetry_log"),
                                    std::chrono::milliseconds(3'600'500)));
    while (move_track_stamps(*database_->lock()).value()) {
    }
    EXPECT_EQ(scalar("SELECT resume_id FROM flight_walk"), boot - 1);
    listed = flights();
    ASSERT_EQ(listed.size(), 740u - 24);
    EXPECT_TRUE(listed.front().start_ts.ends_with(":59:50.500Z")) << listed.front().start_ts;
}

TEST_F(StoredWalkTest, TheBackgroundPassStoresTheWalkEveryMinuteBesideListings) {
    test::ManualClock clock;
    auto kept = std::make_shared<FlightCache>(*database_);
    std::jthread thread([&](std::stop_token stop) { run_flight_walk(kept, clock, stop); });
    const auto resume_is = [&](int hours) {
        return test::eventually(
            [&] { return scalar("SELECT COALESCE(MAX(resume_id), 0) FROM flight_walk") == hours * kRowsPerHour; });
    };
    fly_hours(0, 10);
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(resume_is(10));
    for (int hours = 20; hours <= 40; hours += 10) {
        fly_hours(hours - 10, 10);
        ASSERT_TRUE(clock.await_waiters(1));
        clock.advance(std::chrono::minutes(1));
        EXPECT_EQ(flights().size(), static_cast<std::size_t>(hours));  // beside the pass
        ASSERT_TRUE(resume_is(hours));
    }
    thread.request_stop();
    thread.join();
    expect_a_start_lists_the_log();
}

TEST_F(StoredWalkTest, AFileChangedWhileTheServerWasDownIsWalkedAfresh) {
    fly_hours(0, 100);
    ASSERT_EQ(flights().size(), 100u);
    const std::string backup = (dir_ / "backup.db").string();
    database_->lock()->exec("VACUUM INTO '" + backup + "'");
    const auto offline = [&](const std::string& sql) {
        SQLite::Database editor((dir_ / "zub.db").string(), SQLite::OPEN_READWRITE);
        editor.exec(sql);
    };

    // The whole log removed, and other flights written since.
    offline("DELETE FROM telemetry_log");
    fly_hours(300, 3);
    expect_a_start_lists_the_log();
    // The last flights' rows stamped anew.
    offline("UPDATE telemetry_log SET ts = strftime('%Y-%m-%dT%H:%M:%fZ', ts, '+2 seconds') WHERE id > 3540");
    expect_a_start_lists_the_log();

    // The backup put back while the server runs: what was kept in memory is of another log.
    fly_hours(303, 2);
    ASSERT_EQ(flights().size(), 5u);
    ASSERT_TRUE(backup::restore_database(backup, backup::new_staging_path(), *database_, [] {}));
    ASSERT_EQ(flights().size(), 100u);
}

// The stored flights must fit the log's row ids: in order and apart, between the log's first
// row and the row the walk stopped at, no more samples than rows. Any other is walked afresh, so
// a stored walk never holds more flights than the log could.
TEST_F(StoredWalkTest, FlightsTheLogsRowIdsCannotHoldAreNotLoaded) {
    fly_hours(0, 3);
    ASSERT_EQ(flights().size(), 3u);
    database_->lock()->exec("CREATE TABLE kept AS SELECT * FROM walked_flights");
    const auto loads = [&] {
        SQLite::Database reader = database_->open_reader();
        const auto walk = load_flight_walk(reader);
        EXPECT_TRUE(walk) << walk.error();
        return walk && *walk && (*walk)->flights.size() == 3;
    };
    ASSERT_TRUE(loads());
    const std::string copies =
        "INSERT INTO walked_flights SELECT first_row_id + {0}, last_row_id + {0}, start_ts, end_ts, duration_s, "
        "samples, "
        "min_alt, max_alt, max_groundspeed, flight_modes, distance_m, end_reason FROM kept";
    const std::pair<std::string, std::string> cases[] = {
        {"overlapping", fmt::format(fmt::runtime(copies), 3)},
        {"after the resume row", fmt::format(fmt::runtime(copies), 3 * kRowsPerHour)},
        {"before the log", "UPDATE walked_flights SET first_row_id = 0 WHERE first_row_id = 1"},
        {"more samples than rows", "UPDATE walked_flights SET samples = last_row_id - first_row_id + 2"},
        {"ending before it starts", "UPDATE walked_flights SET last_row_id = first_row_id - 1"},
    };
    for (const auto& [name, sql] : cases) {
        SCOPED_TRACE(name);
        database_->lock()->exec("DELETE FROM walked_flights; INSERT INTO walked_flights SELECT * FROM kept; " + sql);
        EXPECT_FALSE(loads());
        expect_a_start_lists_the_log();
    }
}

}  // namespace
}  // namespace brix::telemetry
