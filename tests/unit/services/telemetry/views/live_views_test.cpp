/*
 * Checks the JSON that the view functions build from a TelemetryService, largely by comparing
 * serialized text, so member order and number formatting are under test as well as values. State
 * gets in by two routes: encoded frames go through handle_frame into the service's cells, and a
 * few tests write a cell directly to reach values such as NaN. The views then read that same
 * service. Time comes from a manual clock that moves when a test advances it, which makes ages and
 * durations exact.
 */
#include "services/telemetry/views/live_views.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json_text.hpp"
#include "services/telemetry/link/message_handler.hpp"
#include "support/fc_frames.hpp"
#include "support/manual_clock.hpp"

namespace brix::telemetry {
namespace {

using std::chrono::seconds;

namespace msg_id = mavlink::msg_id;

class LiveViewsTest : public testing::Test {
protected:
    // Handles the parsed frame with the same clock the service was built on, so receive stamps and
    // the ages computed from them agree.
    void feed(const test::Bytes& frame) { handle_frame(service_.cells(), clock_, test::parse_one(frame)); }
    // Keeps the object's own iteration order, so comparing the result with a vector checks the
    // order of the members too.
    std::vector<std::string> keys(const boost::json::object& object) const {
        std::vector<std::string> names;
        for (const auto& member : object) names.emplace_back(member.key());
        return names;
    }

    test::ManualClock clock_;
    // Declared after clock_ because members are initialized in declaration order and this one is
    // built from the clock.
    TelemetryService service_{clock_};
};

TEST_F(LiveViewsTest, BeforeAnyTrafficEveryViewShowsItsInitialValues) {
    // Floating-point zeros must appear as 0.0 and integer zeros as 0. The members follow a fixed
    // order starting with lat, not the alphabetical order of the other views.
    EXPECT_EQ(position_record_text(service_),
              R"({"lat":0.0,"lon":0.0,"alt":0.0,"heading":0.0,"groundspeed":0.0,"airspeed":0.0,"satellites":0,)"
              R"("fix_type":0,"armed":false,"flight_mode":"","battery_voltage":0.0,"battery_remaining":0,)"
              R"("pitch":0.0,"roll":0.0,"yaw":0.0})");
    EXPECT_EQ(json::to_text(status_texts_json(service_)), R"({"messages":[]})");
    EXPECT_EQ(json::to_text(radio_status_json(service_)),
              R"({"fixed":0,"noise":0,"received_at_s_ago":null,"remnoise":0,"remrssi":0,"rssi":0,"rxerrors":0,)"
              R"("txbuf":0})");
    // Counters start at zero, but home and the arm and disarm times are null until known, so a
    // reader can't mistake them for real zeros.
    EXPECT_EQ(json::to_text(arm_stats_json(service_)),
              R"({"arm_count":0,"armed":false,"current_armed_s":0,"home_lat":null,"home_lon":null,)"
              R"("last_arm_unix_s":null,"last_disarm_unix_s":null,"total_armed_s":0})");

    const auto live = live_json(service_);
    EXPECT_EQ(keys(live),
              (std::vector<std::string>{"arm_stats", "fc_firmware", "messages", "position", "radio_status", "status"}));
    EXPECT_EQ(keys(live.at("position").as_object()),
              (std::vector<std::string>{"airspeed", "alt", "armed", "battery_remaining", "battery_voltage", "fix_type",
                                        "flight_mode", "groundspeed", "heading", "lat", "lon", "pitch", "roll",
                                        "satellites", "yaw"}));
    EXPECT_TRUE(live.at("messages").as_array().empty());
    EXPECT_EQ(live.at("status").at("state"), "stopped");
}

// The record keeps single precision's shortest form; the free-form combined view widens it.
TEST_F(LiveViewsTest, SinglePrecisionValuesAreShortestInTheRecordAndWidenedInTheCombinedView) {
    service_.cells().position.with([](VehiclePosition& p) {
        p.alt = 12.3F;
        // JSON has no NaN or infinity, so both must come out as null in either view.
        p.heading = std::numeric_limits<float>::quiet_NaN();
        p.roll = std::numeric_limits<float>::infinity();
        p.flight_mode = "AUTO";
    });
    const auto record = position_record_text(service_);
    EXPECT_TRUE(record.contains(R"("alt":12.3,"heading":null,)")) << record;
    EXPECT_TRUE(record.contains(R"("roll":null,)")) << record;
    EXPECT_TRUE(record.contains(R"("flight_mode":"AUTO",)")) << record;

    const auto live = json::to_text(live_json(service_));
    // The float nearest to 12.3 is 12.300000190734863 once widened to double; the record avoids
    // those digits by printing the value as a float.
    EXPECT_TRUE(live.contains(R"("alt":12.300000190734863,)")) << live;
    EXPECT_TRUE(live.contains(R"("heading":null,)")) << live;
    EXPECT_TRUE(live.contains(R"("roll":null,)")) << live;
}

TEST_F(LiveViewsTest, StatusTextsAreListedNewestFirstWithTheirLabels) {
    clock_.advance(seconds(5));
    feed(test::status_text("A", 0));
    feed(test::status_text("B", 7));
    // A severity outside 0 to 7 keeps its number in the output and gets the label UNKNOWN.
    feed(test::status_text("C", 9));
    const auto texts = json::to_text(status_texts_json(service_));
    // All three texts arrive at one clock reading, so their order can only come from arrival, not
    // from their stamps.
    const auto unix_s = std::to_string(unix_seconds(clock_.system_now()));
    EXPECT_EQ(texts, R"({"messages":[{"severity":9,"severity_label":"UNKNOWN","text":"C","unix_s":)" + unix_s +
                         R"(},{"severity":7,"severity_label":"DEBUG","text":"B","unix_s":)" + unix_s +
                         R"(},{"severity":0,"severity_label":"EMERGENCY","text":"A","unix_s":)" + unix_s + "}]}");
    EXPECT_EQ(live_json(service_).at("messages").as_array().size(), 3u);
}

TEST_F(LiveViewsTest, ArmingStatisticsCountTheArmedTimeOnlyWhileArmed) {
    // Starts from a disarmed heartbeat so that the next one is a change to armed, which gives an
    // arm count of 1.
    feed(test::heartbeat(2, 3, 0, 0));
    clock_.advance(seconds(1));
    feed(test::heartbeat(2, 3, test::kArmed, 0));
    const auto armed_at = unix_seconds(clock_.system_now());
    clock_.advance(seconds(42));
    auto stats = arm_stats_json(service_);
    EXPECT_EQ(stats.at("armed"), true);
    EXPECT_EQ(stats.at("current_armed_s"), 42);
    EXPECT_EQ(stats.at("arm_count"), 1);
    EXPECT_EQ(stats.at("last_arm_unix_s"), armed_at);

    feed(test::heartbeat(2, 3, 0, 0));
    // Five disarmed seconds must add nothing: the total stays at the 42 seconds flown.
    clock_.advance(seconds(5));
    stats = arm_stats_json(service_);
    EXPECT_EQ(stats.at("armed"), false);
    EXPECT_EQ(stats.at("current_armed_s"), 0);
    EXPECT_EQ(stats.at("last_disarm_unix_s"), armed_at + 42);
    EXPECT_EQ(stats.at("total_armed_s"), 42);

    // Each home coordinate is converted on its own, so a NaN longitude becomes null while the
    // latitude beside it is kept.
    service_.cells().arm_stats.with([](ArmStats& s) {
        s.home_lat = 47.25;
        s.home_lon = std::numeric_limits<double>::quiet_NaN();
    });
    stats = arm_stats_json(service_);
    EXPECT_EQ(stats.at("home_lat"), 47.25);
    EXPECT_TRUE(stats.at("home_lon").is_null());
}

TEST_F(LiveViewsTest, RadioReportAgesWithTheMonotonicClock) {
    feed(test::radio_status({.sys = 51, .comp = 68}));
    // The age is cut to whole seconds, not rounded: 2900 ms gives 2.
    clock_.advance(std::chrono::milliseconds(2900));
    EXPECT_EQ(json::to_text(radio_status_json(service_)),
              R"({"fixed":3,"noise":40,"received_at_s_ago":2,"remnoise":41,"remrssi":190,"rssi":200,)"
              R"("rxerrors":12,"txbuf":80})");
}

TEST_F(LiveViewsTest, MessageRatesAreTheRunningTotalsWithTheirSamplingTime) {
    feed(test::heartbeat(2, 3, 0, 0));
    feed(test::heartbeat(2, 3, 0, 0));
    feed(test::status_text("x"));
    // This message type has no counter of its own, so it lands in "other"; the four frames are
    // counted as 2 + 1 + 1.
    feed(test::log_entry(1, 1));
    const auto rates = message_rates_json(service_);
    EXPECT_EQ(json::to_text(rates.at("counts")),
              R"({"attitude":0,"battery_status":0,"global_position_int":0,"gps_raw_int":0,"gps_status":0,)"
              R"("heartbeat":2,"other":1,"radio_status":0,"raw_imu":0,"rc_channels":0,"statustext":1,)"
              R"("sys_status":0,"vfr_hud":0})");
    // The clock has not moved since the view was built, so the sampling time can be compared
    // exactly.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.system_now().time_since_epoch());
    EXPECT_EQ(rates.at("sampled_at_unix_ms"), static_cast<std::uint64_t>(ms.count()));
}

}  // namespace
}  // namespace brix::telemetry
