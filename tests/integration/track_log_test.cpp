// The track log end to end: the real binary linked over UDP to a simulated flight controller
// writes one masked row a second into the database, and lists the flight from it, also when its
// wall clock starts at 1970 and steps to today in the middle of the flight.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "clock/rfc3339.hpp"
#include "support/app_fixture.hpp"
#include "support/fc_frames.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "support/udp_peer.hpp"

namespace brix {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint32_t kLoiter = 5;  // ArduCopter's custom mode

class TrackLogTest : public testing::Test {
protected:
    void SetUp() override { start_server({}); }
    void start_server(const std::vector<std::string>& more_env) {
        link_port_ = test::free_udp_port();
        test::open_migrated_database(data_ / "zub.db")
            ->lock()
            ->exec("UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', udp_bind_port = " +
                   std::to_string(link_port_) + " WHERE id = 1");
        std::vector<std::string> env{
            "ZUB_DATA_DIR=" + data_.path().string(), "ZUB_SYSROOT=" + (data_ / "root").string(),
            "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret), "ZUB_OTA_ENABLED=0", "ZUB_BACKUP_AUTO_ENABLED=0"};
        env.insert(env.end(), more_env.begin(), more_env.end());
        server_.emplace(env, data_ / "stderr.log");
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }
    // One round of what a flying quadcopter reports.
    void report(std::uint8_t base_mode) {
        fc_.send_to(link_port_, test::heartbeat(2, 3, base_mode, kLoiter));
        fc_.send_to(link_port_, test::gps_raw_int(473977419, 85455938, 488200, 3, 11, 1230, 27150));
        fc_.send_to(link_port_, test::global_position_int(473977419, 85455938, 488200, 1230, 0, 27150));
        fc_.send_to(link_port_, test::vfr_hud(14.5F));
        fc_.send_to(link_port_, test::sys_status(12600, 87));
    }
    std::int64_t rows(const std::string& where, const std::string& table = "telemetry_log") const {
        SQLite::Database db((data_ / "zub.db").string(), SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT COUNT(*) FROM " + table + " WHERE " + where).getInt64();
    }
    // Reports every 200 ms until the condition holds or ten seconds have passed.
    bool report_until(std::uint8_t base_mode, const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            report(base_mode);
            if (condition()) return true;
            std::this_thread::sleep_for(milliseconds(200));
        }
        return false;
    }

    test::TempDir data_;
    std::uint16_t link_port_ = 0;
    test::UdpPeer fc_;
    std::optional<test::ServerProcess> server_;
};

TEST_F(TrackLogTest, FlyingVehicleIsLoggedOnceASecondWithItsFix) {
    const std::string flying =
        "armed = 1 AND flight_mode = 'LOITER' AND lat = 47.3977419 AND lon = 8.5455938 AND fix_type = 3 AND "
        "satellites = 11 AND battery_pct = 87.0 AND vy = 14.5 AND relative_alt = 0.0 AND vz = 0.0";
    ASSERT_TRUE(report_until(test::kArmed, [&] { return rows(flying) >= 3; })) << server_->stderr_text();
    // Rows a second apart, not one per report.
    SQLite::Database db((data_ / "zub.db").string(), SQLite::OPEN_READONLY);
    const auto spread = db.execAndGet(
                              "SELECT (julianday(MAX(ts)) - julianday(MIN(ts))) * 86400 FROM telemetry_log "
                              "WHERE " +
                              flying)
                            .getDouble();
    EXPECT_GE(spread, 1.5);
    EXPECT_LE(rows("1"), 20);

    ASSERT_TRUE(report_until(test::kArmed, [&] { return rows(flying) >= 5; })) << server_->stderr_text();
    ASSERT_TRUE(report_until(0, [&] { return rows("armed = 0 AND flight_mode = 'LOITER'") >= 1; }));

    const auto flights = test::call_as(server_->port(), test::admin_claims(), {.target = "/api/telemetry/flights"});
    EXPECT_EQ(flights.status, 200);
    EXPECT_TRUE(flights.body.starts_with("[{\"start_ts\":")) << flights.body;
    EXPECT_TRUE(flights.body.contains(R"("flight_modes":["LOITER"],"distance_m":0.0,"end_reason":"LOITER_END")"))
        << flights.body;
    EXPECT_EQ(std::ranges::count(flights.body, '{'), 1) << flights.body;
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

// The board has no battery-backed clock: the real binary runs under libfaketime with its wall
// clock at 1970 and the steady clock untouched, until time arrives and the wall clock steps to
// today, as network or GPS time does.
class ClockStepTest : public TrackLogTest {
protected:
    void SetUp() override {
        set_wall_clock("@1970-01-01 00:05:00");
        start_server({"LD_PRELOAD=" + faketime_library().string(), "FAKETIME_TIMESTAMP_FILE=" + wall_clock_.string(),
                      "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                      // The preloaded library comes before the sanitizer's runtime.
                      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1"});
    }
    void set_wall_clock(const std::string& spec) { data_.write("faketime", spec + "\n"); }
    // Debian's libfaketime (scripts/install-deps), under the machine's multiarch directory.
    static std::filesystem::path faketime_library() {
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib")) {
            const auto library = entry.path() / "faketime/libfaketime.so.1";
            if (std::filesystem::exists(library)) return library;
        }
        return {};
    }

    std::filesystem::path wall_clock_ = data_ / "faketime";
};

TEST_F(ClockStepTest, AFlightFlownBeforeTheClockWasSetKeepsItsRowsAndComesOutOneTrueFlight) {
    ASSERT_TRUE(report_until(test::kArmed, [&] { return rows("armed = 1 AND ts < '1971'") >= 6; }))
        << server_->stderr_text();
    const auto armed = rows("armed = 1");
    const auto log_lines = rows("1", "system_logs");
    ASSERT_GT(rows("created_at < '1971'", "system_logs"), 0);

    // Time arrives in the middle of the flight.
    auto today = format_rfc3339_utc(std::chrono::floor<seconds>(std::chrono::system_clock::now())).substr(0, 19);
    today[10] = ' ';
    set_wall_clock("@" + today);
    ASSERT_TRUE(report_until(test::kArmed, [&] { return rows("armed = 1 AND ts >= '2000'") >= armed + 3; }))
        << server_->stderr_text();
    ASSERT_TRUE(report_until(0, [&] { return rows("armed = 0 AND ts >= '2000'") >= 1; }));
    // Every row and line of the boot was moved by the step; none went for its age.
    EXPECT_EQ(rows("ts < '2000'"), 0);
    EXPECT_EQ(rows("created_at < '2000'", "system_logs"), 0);
    EXPECT_GE(rows("1", "system_logs"), log_lines);

    const auto flights = test::call_as(server_->port(), test::admin_claims(), {.target = "/api/telemetry/flights"});
    ASSERT_EQ(flights.status, 200) << flights.body;
    EXPECT_EQ(std::ranges::count(flights.body, '{'), 1) << flights.body;
    SQLite::Database db((data_ / "zub.db").string(), SQLite::OPEN_READONLY);
    const auto first_armed = db.execAndGet("SELECT MIN(ts) FROM telemetry_log WHERE armed = 1").getString();
    EXPECT_TRUE(flights.body.starts_with(R"([{"start_ts":")" + first_armed + "\"")) << flights.body;
    // About a second per sample, not 56 years.
    const auto span = db.execAndGet(
                            "SELECT (julianday(MAX(ts)) - julianday(MIN(ts))) * 86400 FROM telemetry_log WHERE "
                            "armed = 1")
                          .getDouble();
    EXPECT_LT(span, 60.0);
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace brix
