/*
 * Checks how handle_frame applies MAVLink messages to the shared telemetry state. Each test builds
 * a frame, parses it and feeds it in, then reads the cells for position, link, arming, logs and
 * radio. The first heartbeat of a flight controller latches its system id, and from then on
 * position and heartbeat data of other systems are counted but not applied; status texts, log
 * entries and radio reports are taken from other senders too. Ages and intervals come from a
 * manual clock, so the tests move time explicitly. The table of flight mode names is tested
 * directly.
 */
#include "services/telemetry/link/message_handler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "services/telemetry/mavlink/crc_extra.hpp"
#include "services/telemetry/views/ardupilot_modes.hpp"
#include "support/fc_frames.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace brix::telemetry {
namespace {

namespace msg_id = mavlink::msg_id;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Bytes;
using test::global_position_int;
using test::gps_raw_int;
using test::heartbeat;
using test::log_entry;
using test::Payload;
using test::Sender;
using test::status_text;
using test::sys_status;
using test::vfr_hud;

constexpr std::uint8_t kQuadrotor = 2;
constexpr std::uint8_t kFixedWing = 1;
constexpr std::uint8_t kGroundRover = 10;
constexpr std::uint8_t kArduPilot = 3;
constexpr std::uint32_t kLoiter = 5;

// The defaults describe a disarmed quadrotor in mode 0, sent by the default sender, which the
// handler accepts as the flight controller.
Bytes fc_heartbeat(std::uint8_t base_mode = 0, std::uint32_t custom_mode = 0, Sender sender = {}) {
    return heartbeat(kQuadrotor, kArduPilot, base_mode, custom_mode, sender);
}
Bytes gps_status(std::uint8_t satellites) {
    return test::fc_frame(msg_id::kGpsStatus, Payload(101).put(0, satellites));
}
// Roll, pitch and yaw are in radians and follow the four-byte boot time that opens the message.
Bytes attitude(float roll, float pitch, float yaw) {
    return test::fc_frame(msg_id::kAttitude, Payload(28).put(4, roll).put(8, pitch).put(12, yaw));
}
// Each test gets a new fixture, so a latched system or an armed state does not carry over into the
// next one.
class MessageHandlerTest : public testing::Test {
protected:
    void feed(const Bytes& frame) { handle_frame(cells_, clock_, test::parse_one(frame)); }
    // The getters return copies, so a test must call them again after each feed to see its effect.
    VehiclePosition position() const { return cells_.position.get(); }
    FcLinkState fc() const { return cells_.fc_link.get(); }
    ArmStats arm() const { return cells_.arm_stats.get(); }

    // Must stay above cells_: members are built in order of declaration, and the cells are
    // constructed with this clock.
    test::ManualClock clock_;
    TelemetryCells cells_{clock_};
};

// Follows one link from its first heartbeat through traffic of a second vehicle and back to the
// first.
TEST_F(MessageHandlerTest, TheFirstFlightControllerHeartbeatLatchesItsSystem) {
    // The time has a value before data arrives, so the clock is moved first to make the update
    // visible.
    const auto created = cells_.last_fc_data_at.get();
    clock_.advance(seconds(1));
    feed(fc_heartbeat(0, kLoiter, {.sys = 7, .comp = 1}));
    EXPECT_TRUE(fc().seen_heartbeat);
    EXPECT_EQ(fc().observed_sys_id, 7);
    EXPECT_EQ(fc().observed_comp_id, 1);
    EXPECT_EQ(fc().autopilot, kArduPilot);
    EXPECT_EQ(fc().vehicle_type, kQuadrotor);
    EXPECT_EQ(position().flight_mode, "LOITER");
    const auto latched_at = cells_.last_fc_data_at.get();
    EXPECT_GT(latched_at, created);

    // Another system with component 1: counted, and nothing more.
    clock_.advance(seconds(1));
    // Armed and in another mode, so that state taken over by mistake would show in both fields.
    feed(fc_heartbeat(test::kArmed, 3, {.sys = 8, .comp = 1}));
    feed(global_position_int(470000000, 85000000, 0, 0, 0, 0, {.sys = 8, .comp = 1}));
    EXPECT_EQ(fc().observed_sys_id, 7);
    EXPECT_FALSE(position().armed);
    EXPECT_EQ(position().flight_mode, "LOITER");
    EXPECT_EQ(position().lat, 0);
    EXPECT_EQ(cells_.last_fc_data_at.get(), latched_at);
    // Counting comes before the sender check: the three frames so far include the two from system
    // 8.
    EXPECT_EQ(cells_.frames_parsed_ok, 3u);
    EXPECT_EQ(cells_.message_counts.snapshot()[0].second, 2u);  // heartbeats
    EXPECT_EQ(cells_.message_counts.snapshot()[6].second, 1u);  // global_position_int

    feed(global_position_int(470000000, 85000000, 0, 0, 0, 0, {.sys = 7, .comp = 1}));
    // Latitude and longitude travel as degrees times 10 million, so 470000000 is 47.0.
    EXPECT_DOUBLE_EQ(position().lat, 47.0);
    EXPECT_EQ(cells_.last_fc_data_at.get(), clock_.steady_now());
}

// None of these senders may become the flight controller, whether the component, the vehicle type
// or the autopilot rules it out.
TEST_F(MessageHandlerTest, HeartbeatsOfOtherComponentsAndVehiclesNeverLatchOrArm) {
    struct Case {
        const char* what;
        std::uint8_t type, autopilot, comp;
    };
    // The first three rows keep a plain vehicle type or component apart from the rest: component
    // 154 fails even with a quadrotor's type and autopilot, and autopilot 8 fails even with a
    // quadrotor's type.
    const Case cases[] = {
        {"gimbal component", kQuadrotor, kArduPilot, 154},
        {"ground station", 6, 8, 1},
        {"invalid autopilot", kQuadrotor, 8, 1},
        {"generic", 0, kArduPilot, 1},
        {"onboard controller", 18, kArduPilot, 1},
        {"gimbal type", 26, kArduPilot, 1},
        {"camera", 30, kArduPilot, 1},
    };
    for (const auto& c : cases) {
        // The frames are armed and carry a known mode, so accepting one would change the arming
        // state and the mode name as well as the latch. The rows share one fixture, and a wrong
        // latch would still be seen in the rows after it.
        feed(heartbeat(c.type, c.autopilot, test::kArmed, kLoiter, {.sys = 3, .comp = c.comp}));
        EXPECT_FALSE(fc().seen_heartbeat) << c.what;
        EXPECT_EQ(fc().observed_sys_id, 0) << c.what;
        EXPECT_FALSE(position().armed) << c.what;
        EXPECT_EQ(arm().armed, std::nullopt) << c.what;
        EXPECT_EQ(position().flight_mode, "") << c.what;
    }
    // Position messages need component 1 as well.
    feed(global_position_int(470000000, 85000000, 0, 0, 0, 0, {.sys = 1, .comp = 154}));
    EXPECT_EQ(position().lat, 0);
    // Ignored frames still count as parsed: one for each row and the position message.
    EXPECT_EQ(cells_.frames_parsed_ok, std::size(cases) + 1);
}

// Two counters are told apart: arm_changes counts transitions both ways, while arm_count counts
// only the change from disarmed to armed.
TEST_F(MessageHandlerTest, ArmingStatisticsFollowTheTransitions) {
    // Armed at the first heartbeat: the time counts, but it was no transition.
    feed(fc_heartbeat(test::kArmed));
    EXPECT_EQ(arm().armed, true);
    EXPECT_EQ(arm().armed_since, clock_.steady_now());
    EXPECT_EQ(arm().arm_count, 0u);
    EXPECT_EQ(cells_.arm_state.arm_changes, 0u);
    EXPECT_TRUE(cells_.arm_state.armed);

    feed(fc_heartbeat(0));
    EXPECT_EQ(cells_.arm_state.arm_changes, 1u);
    // Home is set by hand, so that its absence at the end proves it was cleared.
    cells_.arm_stats.with([](ArmStats& a) {
        a.home_lat = 1;
        a.home_lon = 2;
    });
    // The time of the first armed spell is already in the total, so the second one is checked as a
    // difference.
    const auto before = arm().total_armed_s;

    feed(fc_heartbeat(test::kArmed));
    const auto armed_unix = unix_seconds(clock_.system_now());
    // 90.5 seconds armed must add 90, as the total holds whole seconds.
    clock_.advance(milliseconds(90500));
    // If this repeat restarted the armed time, the disarm that follows at the same clock reading
    // would add nothing.
    feed(fc_heartbeat(test::kArmed));  // unchanged: nothing
    EXPECT_EQ(cells_.arm_state.arm_changes, 2u);
    feed(fc_heartbeat(0));
    const auto stats = arm();
    EXPECT_EQ(stats.total_armed_s, before + 90);
    EXPECT_EQ(stats.arm_count, 1u);
    // The three changes are the first disarm, the arm and the second disarm.
    EXPECT_EQ(cells_.arm_state.arm_changes, 3u);
    EXPECT_EQ(stats.last_arm_unix_s, armed_unix);
    EXPECT_EQ(stats.last_disarm_unix_s, unix_seconds(clock_.system_now()));
    EXPECT_EQ(stats.armed_since, std::nullopt);
    EXPECT_EQ(stats.home_lat, std::nullopt);
    EXPECT_EQ(stats.home_lon, std::nullopt);
    EXPECT_FALSE(cells_.arm_state.armed);
    EXPECT_FALSE(position().armed);
}

// Twenty heartbeats give 19 intervals, 1000 to 1018 ms; the last advance has no heartbeat after
// it. Keeping 16 drops the first three, so the list runs from 1003 to 1018, oldest first.
TEST_F(MessageHandlerTest, HeartbeatIntervalsKeepTheLastSixteen) {
    for (int i = 0; i < 20; ++i) {
        feed(fc_heartbeat());
        clock_.advance(milliseconds(1000 + i));
    }
    const auto link = fc();
    EXPECT_EQ(link.last_heartbeat_interval_ms, 1018u);
    ASSERT_EQ(link.heartbeat_intervals_ms.size(), 16u);
    EXPECT_EQ(link.heartbeat_intervals_ms[0], 1003u);
    EXPECT_EQ(link.heartbeat_intervals_ms[15], 1018u);
}

// The same number has a different name for each kind of vehicle, so the type picks the table
// first.
TEST(ArdupilotModes, NamesByVehicleTypeAndNumber) {
    struct Case {
        std::uint8_t type;
        std::uint32_t mode;
        std::string_view name;
    };
    // Types 19 and 25 use the fixed-wing names, types 0 and 15 the copter ones, and type 7 has no
    // table at all. Gaps inside a table, such as fixed-wing mode 9, and numbers past its end give
    // UNKNOWN; the largest 32-bit number must not be used as an index.
    const Case cases[] = {
        {kFixedWing, 0, "MANUAL"},
        {kFixedWing, 9, "UNKNOWN"},
        {25, 25, "LOITER_ALT_QLAND"},
        {19, 17, "QSTABILIZE"},
        {kFixedWing, 26, "UNKNOWN"},
        {kQuadrotor, 0, "STABILIZE"},
        {0, 5, "LOITER"},
        {13, 8, "UNKNOWN"},
        {15, 21, "SMART_RTL"},
        {kQuadrotor, 22, "UNKNOWN"},
        {kGroundRover, 4, "HOLD"},
        {kGroundRover, 16, "INITIALISING"},
        {kGroundRover, 2, "UNKNOWN"},
        {kGroundRover, 17, "UNKNOWN"},
        {7, 0, "UNKNOWN"},
        {kQuadrotor, std::numeric_limits<std::uint32_t>::max(), "UNKNOWN"},
    };
    for (const auto& c : cases) {
        // The cast prints the type as a number; a uint8_t would go to the stream as a character.
        EXPECT_EQ(ardupilot::mode_name(c.type, c.mode), c.name) << int(c.type) << " " << c.mode;
    }
}

// UNKNOWN appears only while no name has been shown yet; after that the last known name stays. The
// final heartbeat has the rover type, so mode 4 is looked up in that table and gives HOLD.
TEST_F(MessageHandlerTest, AnUnknownModeNumberKeepsTheModeShown) {
    feed(fc_heartbeat(0, 99));
    EXPECT_EQ(position().flight_mode, "UNKNOWN");
    feed(fc_heartbeat(0, kLoiter));
    feed(fc_heartbeat(0, 99));
    EXPECT_EQ(position().flight_mode, "LOITER");
    feed(heartbeat(kGroundRover, kArduPilot, 0, 4));
    EXPECT_EQ(position().flight_mode, "HOLD");
}

// A message applied to a known state, and what each field shows afterwards.
struct RangeCase {
    const char* what;
    Bytes frame;
    // Checks just the fields that matter for the row; the known state supplies the values that
    // should survive.
    std::function<void(const VehiclePosition&)> check;
};

// No heartbeat is fed here, so the test also relies on messages from component 1 being applied
// before a system is latched.
TEST_F(MessageHandlerTest, ValuesOutOfRangeOrUnknownLeaveThePreviousValue) {
    // The numbers differ from what the frames carry, so a field that was kept can be told from one
    // that was written.
    const VehiclePosition known{.flight_mode = "LOITER",
                                .lat = 10,
                                .lon = 20,
                                .alt = 30,
                                .heading = 40,
                                .groundspeed = 5,
                                .airspeed = 6,
                                .battery_voltage = 12.5F,
                                .pitch = 1,
                                .roll = 2,
                                .yaw = 3,
                                .armed = false,
                                .satellites = 9,
                                .fix_type = 3,
                                .battery_remaining = 50};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<RangeCase> cases = {
        {"2D fix", gps_raw_int(470000000, 85000000, 5000, 2, 7),
         [](const VehiclePosition& p) {
             // Without a 3D fix the position is reset to zero, but the last altitude stays.
             EXPECT_EQ(p.lat, 0);
             EXPECT_EQ(p.lon, 0);
             EXPECT_EQ(p.alt, 30);
             EXPECT_EQ(p.fix_type, 2);
             EXPECT_EQ(p.satellites, 7);
         }},
        {"fix type past the table", gps_raw_int(0, 0, 0, 12, 80),
         [](const VehiclePosition& p) {
             // A fix type beyond the known ones counts as no fix, and the satellite count is
             // capped at 64.
             EXPECT_EQ(p.fix_type, 0);
             EXPECT_EQ(p.satellites, 64);
         }},
        {"3D fix", gps_raw_int(-335000000, 1512000000, 25500, 3, 255, 1250, 9000),
         [](const VehiclePosition& p) {
             // The units are converted on the way in: 25500 mm is 25.5 m, 1250 cm/s is 12.5 m/s
             // and 9000 hundredths of a degree is 90.
             EXPECT_DOUBLE_EQ(p.lat, -33.5);
             EXPECT_DOUBLE_EQ(p.lon, 151.2);
             EXPECT_FLOAT_EQ(p.alt, 25.5F);
             EXPECT_FLOAT_EQ(p.groundspeed, 12.5F);
             EXPECT_FLOAT_EQ(p.heading, 90);
             // 255 means an unknown count and is shown as 0 here, whereas the GPS status message
             // below keeps the old count for it.
             EXPECT_EQ(p.satellites, 0);
         }},
        {"3D fix with unknown speed and course, altitude out of range",
         gps_raw_int(470000000, 1810000000, 200000000, 4, 10, 65535, 65535),
         [](const VehiclePosition& p) {
             // Each field is judged alone: latitude 47 is taken although longitude 181 is not. The
             // altitude of 200 km is refused, and 65535 marks speed and course as unknown.
             EXPECT_DOUBLE_EQ(p.lat, 47);
             EXPECT_EQ(p.lon, 20);
             EXPECT_EQ(p.alt, 30);
             EXPECT_EQ(p.groundspeed, 5);
             EXPECT_EQ(p.heading, 40);
         }},
        {"latitude 95", global_position_int(950000000, 85000000, 410000, 300, 400, 65535),
         [](const VehiclePosition& p) {
             // The bad latitude does not hold back the longitude, altitude or speed of the same
             // message.
             EXPECT_EQ(p.lat, 10);
             EXPECT_DOUBLE_EQ(p.lon, 8.5);
             EXPECT_FLOAT_EQ(p.alt, 410);
             // Speed is the length of the two horizontal parts: 300 and 400 cm/s give 500.
             EXPECT_FLOAT_EQ(p.groundspeed, 5);  // 500 cm/s
             EXPECT_EQ(p.heading, 40);
         }},
        {"heading 359.99", global_position_int(0, 0, -1001000, 0, 0, 35999),
         [](const VehiclePosition& p) {
             EXPECT_FLOAT_EQ(p.heading, 359.99F);
             // -1001 m lies below the accepted altitudes, so the old value stays.
             EXPECT_EQ(p.alt, 30);
         }},
        {"airspeed -0.5", vfr_hud(-0.5F), [](const VehiclePosition& p) { EXPECT_EQ(p.airspeed, 6); }},
        {"airspeed -0.0", vfr_hud(-0.0F),
         [](const VehiclePosition& p) {
             EXPECT_EQ(p.airspeed, 0);
             // Minus zero compares equal to zero, so only the sign bit shows that it was
             // normalised.
             EXPECT_FALSE(std::signbit(p.airspeed));
         }},
        {"airspeed NaN", vfr_hud(nan), [](const VehiclePosition& p) { EXPECT_EQ(p.airspeed, 6); }},
        {"battery unknown", sys_status(11100, -1),
         [](const VehiclePosition& p) {
             EXPECT_FLOAT_EQ(p.battery_voltage, 11.1F);
             // A remaining charge of -1 means unknown, and the voltage of the same message still
             // counts.
             EXPECT_EQ(p.battery_remaining, 50);
         }},
        {"battery empty, trailing zeros cut", sys_status(11100, 0),
         [](const VehiclePosition& p) { EXPECT_EQ(p.battery_remaining, 0); }},
        {"voltage unknown", sys_status(65535, 40),
         [](const VehiclePosition& p) {
             EXPECT_FLOAT_EQ(p.battery_voltage, 12.5F);
             EXPECT_EQ(p.battery_remaining, 40);
         }},
        {"attitude", attitude(0.5F, -1.0F, 6.0F),
         [](const VehiclePosition& p) {
             EXPECT_FLOAT_EQ(p.roll, 0.5F * 57.29578F);
             EXPECT_FLOAT_EQ(p.pitch, -57.29578F);
             // The factor turns radians into degrees, about 343.8 here; yaw may thus exceed half a
             // turn, which roll may not.
             EXPECT_FLOAT_EQ(p.yaw, 6.0F * 57.29578F);
         }},
        {"attitude out of range", attitude(3.2F, 1.6F, nan),
         [](const VehiclePosition& p) {
             // 3.2 is just past pi and 1.6 just past half of pi, the limits for roll and pitch;
             // NaN fails for yaw.
             EXPECT_EQ(p.roll, 2);
             EXPECT_EQ(p.pitch, 1);
             EXPECT_EQ(p.yaw, 3);
         }},
        {"GPS status unknown", gps_status(255),
         [](const VehiclePosition& p) {
             EXPECT_EQ(p.satellites, 9);
             EXPECT_EQ(p.fix_type, 3);
         }},
        {"GPS status 70 satellites", gps_status(70), [](const VehiclePosition& p) { EXPECT_EQ(p.satellites, 64); }},
        {"GPS status no satellites", gps_status(0),
         [](const VehiclePosition& p) {
             // No satellites means no fix, so the position is zeroed as for a poor fix, while the
             // altitude remains.
             EXPECT_EQ(p.satellites, 0);
             EXPECT_EQ(p.fix_type, 0);
             EXPECT_EQ(p.lat, 0);
             EXPECT_EQ(p.lon, 0);
             EXPECT_EQ(p.alt, 30);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the full state before each row, so that one row's values cannot satisfy the
        // next.
        cells_.position.set(known);
        // Gives the last row a GPS time to clear; without this the check after the loop would
        // prove nothing.
        cells_.gps_last_at.set(clock_.steady_now());
        feed(c.frame);
        c.check(position());
    }
    EXPECT_EQ(cells_.gps_last_at.get(), std::nullopt);  // the last case: no satellites
}

// Setting a home takes an armed vehicle, a recent GPS fix and a position message, in that
// sequence.
TEST_F(MessageHandlerTest, HomeIsTheFirstGoodPositionAfterArming) {
    feed(fc_heartbeat(test::kArmed));
    feed(global_position_int(470000000, 85000000));
    EXPECT_EQ(arm().home_lat, std::nullopt);  // no GPS fix yet
    feed(gps_raw_int(470000000, 85000000, 0, 3, 10));
    feed(global_position_int(471000000, 86000000));
    // A later position must not move the home, so 47.1 and 8.6 stay.
    feed(global_position_int(472000000, 87000000));
    EXPECT_DOUBLE_EQ(arm().home_lat.value_or(0), 47.1);
    EXPECT_DOUBLE_EQ(arm().home_lon.value_or(0), 8.6);
    // Disarming forgets the home, and the next arming has to find a new one.
    feed(fc_heartbeat(0));
    EXPECT_EQ(arm().home_lat, std::nullopt);

    // A stale GPS sets no home.
    feed(fc_heartbeat(test::kArmed));
    // The last GPS message is now 5001 ms old, so the vehicle is armed with a good position and
    // still gets no home.
    clock_.advance(milliseconds(5001));
    feed(global_position_int(471000000, 86000000));
    EXPECT_EQ(arm().home_lat, std::nullopt);
}

TEST_F(MessageHandlerTest, StatusTextsAreTrimmedRepairedAndKeptToTwoHundred) {
    // Comes from another system and component, which shows that status texts are not limited to
    // the flight controller.
    feed(status_text("  PreArm: Compass not calibrated \t", 4, {.sys = 9, .comp = 154}));
    // Nothing is left after trimming, so no entry is stored; that is why four messages give three
    // entries.
    feed(status_text("     "));
    feed(status_text("bad \xC3 byte"));
    // The message field holds 50 characters, so the added word does not arrive.
    feed(status_text(std::string(50, 'x') + "cut"));
    auto log = cells_.status_texts.get();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].text, "PreArm: Compass not calibrated");
    EXPECT_EQ(log[0].severity, 4);
    EXPECT_EQ(log[0].unix_s, unix_seconds(clock_.system_now()));
    // The lone byte C3 starts a sequence that the blank breaks off; it is replaced by U+FFFD,
    // encoded as EF BF BD, and the text around it is kept.
    EXPECT_EQ(log[1].text, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(log[2].text, std::string(50, 'x'));

    for (int i = 0; i < 198; ++i) feed(status_text("text " + std::to_string(i)));
    log = cells_.status_texts.get();
    ASSERT_EQ(log.size(), 200u);
    // 3 entries and 198 more make 201, so the oldest one was pushed out.
    EXPECT_EQ(log[0].text, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(log[199].text, "text 197");
    // The count includes the blank text that was not stored: 4 and 198.
    EXPECT_EQ(cells_.message_counts.snapshot()[11].second, 202u);
}

// No heartbeat is fed, so the log list does not wait for a latched system.
TEST_F(MessageHandlerTest, LogEntriesFromAnySenderFillAndEmptyTheList) {
    clock_.advance(seconds(3));
    feed(log_entry(2, 3, 4096));
    feed(log_entry(1, 3, 100));
    // Id 2 comes a second time with another size: the entry is replaced, not doubled, and the
    // snapshot is sorted by id whatever the order of arrival.
    feed(log_entry(2, 3, 8192));
    auto logs = cells_.fc_logs.get().snapshot();
    ASSERT_EQ(logs.entries.size(), 2u);
    EXPECT_EQ(logs.entries[0].id, 1);
    EXPECT_EQ(logs.entries[1].size, 8192u);
    EXPECT_EQ(logs.entries[1].time_utc, 1700000000u);
    EXPECT_EQ(logs.entries[1].received_unix_s, unix_seconds(clock_.system_now()));
    EXPECT_FALSE(logs.empty);
    // An entry that reports zero logs empties the list. The empty flag then tells a controller
    // without logs from a list that has simply not been filled.
    feed(log_entry(0, 0));
    logs = cells_.fc_logs.get().snapshot();
    EXPECT_TRUE(logs.entries.empty());
    EXPECT_TRUE(logs.empty);
    EXPECT_EQ(logs.refreshed_unix_s, unix_seconds(clock_.system_now()));
}

// A radio reports under its own system and component id, so its message must be accepted without a
// latch and must not cause one.
TEST_F(MessageHandlerTest, RadioStatusIsTakenFromAnySender) {
    feed(test::radio_status({.sys = 51, .comp = 68}));
    const auto radio = cells_.radio.get();
    EXPECT_EQ(radio.received_at, clock_.steady_now());
    // These fields have different widths and MAVLink sends wider ones first, so a wrong offset
    // would show up here.
    EXPECT_EQ(radio.message.rxerrors, 12);
    EXPECT_EQ(radio.message.fixed, 3);
    EXPECT_EQ(radio.message.rssi, 200);
    EXPECT_EQ(radio.message.remnoise, 41);
    EXPECT_FALSE(fc().seen_heartbeat);
}

// The right system with component 2 is not enough; the version is stored only when it comes from
// the flight controller's own component.
TEST_F(MessageHandlerTest, AutopilotVersionOnlyFromTheFlightController) {
    test::LogCapture log("brix_server::services::telemetry");
    feed(fc_heartbeat());
    feed(test::autopilot_version(4, 5, 6, {.sys = 1, .comp = 2}));
    EXPECT_EQ(fc().version_received_at, std::nullopt);
    feed(test::autopilot_version(4, 5, 6));
    EXPECT_EQ(fc().version_received_at, clock_.steady_now());
    EXPECT_EQ(fc().fw_major, 4);
    EXPECT_EQ(fc().fw_minor, 5);
    EXPECT_EQ(fc().fw_patch, 6);
    // A single line proves that the refused message was not logged either; the autopilot number in
    // it comes from the heartbeat.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"FC AUTOPILOT_VERSION: 4.5.6 (autopilot=3)"}));
}

}  // namespace
}  // namespace brix::telemetry
