#include "services/telemetry/views/flights.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/database.hpp"
#include "services/telemetry/views/flight_cache.hpp"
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
    // Through the cache kept between listings, which must list what a first listing does.
    std::vector<FlightSummary> flights() {
        SQLite::Database reader = database_->open_reader();
        auto listed = cache_.flights(reader);
        EXPECT_TRUE(listed) << listed.error();
        auto first = FlightCache().flights(reader);
        EXPECT_TRUE(first) << first.error();
        if (listed && first) {
            EXPECT_EQ(starts_and_samples(*listed), starts_and_samples(*first));
        }
        return listed.value_or(std::vector<FlightSummary>{});
    }
    static std::vector<std::pair<std::string, std::uint32_t>> starts_and_samples(const std::vector<FlightSummary>& f) {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        for (const auto& flight : f) out.emplace_back(flight.start_ts, flight.samples);
        return out;
    }
    std::vector<std::string> starts() {
        std::vector<std::string> out;
        for (const auto& f : flights()) out.push_back(f.start_ts);
        return out;
    }

    test::TempDir dir_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(dir_ / "zub.db");
    FlightCache cache_;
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

}  // namespace
}  // namespace brix::telemetry
