// Payload layouts against node-mavlink: each golden frame decodes to the field values the frame
// was built from, cut trailing zeros and extension fields included.
#include "services/telemetry/mavlink/messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "services/telemetry/mavlink/frame_parser.hpp"
#include "support/golden_frames.hpp"

namespace brix::telemetry::mavlink {
namespace {

using test::GoldenFrame;

// A field as node-mavlink was given it; a field it was not given is zero.
double value(const GoldenFrame& golden, const char* name) {
    // Strings go through std::stod and numbers through to_number, so both end up as a double. A
    // double holds every 32-bit integer exactly, so comparing such a field loses nothing.
    const auto* field = golden.fields.if_contains(name);
    if (field == nullptr) return 0;
    if (field->is_string()) return std::stod(std::string(field->as_string()));
    return field->to_number<double>();
}

// Pushes the whole frame into a parser of its own, so no state carries over between golden frames.
// The throw fails the running test and names the message, instead of dereferencing an empty
// result.
MavlinkFrame parsed(const GoldenFrame& golden) {
    FrameParser parser;
    parser.push(golden.bytes);
    auto frame = parser.next_frame();
    if (!frame) throw std::runtime_error("golden frame did not parse: " + golden.message);
    return *frame;
}

// One token serves as both the struct member and, through #name, the golden key, so the two must
// be spelled alike. The comparison is exact, with no tolerance: a float member would not equal a
// golden value such as 0.1, because widening the float does not give the double 0.1.
#define EXPECT_FIELD(decoded, golden, name) EXPECT_EQ(decoded.name, value(golden, #name)) << golden.message << " " #name

// Keyed by the message name stored with the golden frame. A message without an entry here is
// passed over by the test below, so a new decoder stays untested until it gets one.
const std::map<std::string, std::function<void(const GoldenFrame&)>> kChecks = {
    {"HEARTBEAT",
     [](const GoldenFrame& g) {
         const auto m = decode_heartbeat(parsed(g));
         EXPECT_FIELD(m, g, custom_mode);
         EXPECT_FIELD(m, g, type);
         EXPECT_FIELD(m, g, autopilot);
         EXPECT_FIELD(m, g, base_mode);
         // value() returns a double, so it is cast before the mask. Bit 0x80 of base_mode is the
         // armed flag: 209 (0xD1) reads as armed, 81 (0x51) as disarmed.
         EXPECT_EQ(m.armed(), (static_cast<int>(value(g, "base_mode")) & 0x80) != 0);
     }},
    {"SYS_STATUS",
     [](const GoldenFrame& g) {
         const auto m = decode_sys_status(parsed(g));
         EXPECT_FIELD(m, g, voltage_battery);
         EXPECT_FIELD(m, g, battery_remaining);
     }},
    {"GPS_RAW_INT",
     [](const GoldenFrame& g) {
         const auto m = decode_gps_raw_int(parsed(g));
         EXPECT_FIELD(m, g, lat);
         EXPECT_FIELD(m, g, lon);
         EXPECT_FIELD(m, g, alt);
         EXPECT_FIELD(m, g, vel);
         EXPECT_FIELD(m, g, cog);
         EXPECT_FIELD(m, g, fix_type);
         EXPECT_FIELD(m, g, satellites_visible);
     }},
    {"GPS_STATUS", [](const GoldenFrame& g) { EXPECT_FIELD(decode_gps_status(parsed(g)), g, satellites_visible); }},
    {"ATTITUDE",
     [](const GoldenFrame& g) {
         const auto m = decode_attitude(parsed(g));
         EXPECT_FIELD(m, g, roll);
         EXPECT_FIELD(m, g, pitch);
         EXPECT_FIELD(m, g, yaw);
     }},
    {"GLOBAL_POSITION_INT",
     [](const GoldenFrame& g) {
         const auto m = decode_global_position_int(parsed(g));
         EXPECT_FIELD(m, g, lat);
         EXPECT_FIELD(m, g, lon);
         EXPECT_FIELD(m, g, alt);
         EXPECT_FIELD(m, g, vx);
         EXPECT_FIELD(m, g, vy);
         EXPECT_FIELD(m, g, hdg);
     }},
    {"VFR_HUD", [](const GoldenFrame& g) { EXPECT_FIELD(decode_vfr_hud(parsed(g)), g, airspeed); }},
    {"RADIO_STATUS",
     [](const GoldenFrame& g) {
         const auto m = decode_radio_status(parsed(g));
         EXPECT_FIELD(m, g, rxerrors);
         EXPECT_FIELD(m, g, fixed);
         EXPECT_FIELD(m, g, rssi);
         EXPECT_FIELD(m, g, remrssi);
         EXPECT_FIELD(m, g, txbuf);
         EXPECT_FIELD(m, g, noise);
         EXPECT_FIELD(m, g, remnoise);
     }},
    {"LOG_ENTRY",
     [](const GoldenFrame& g) {
         const auto m = decode_log_entry(parsed(g));
         EXPECT_FIELD(m, g, time_utc);
         EXPECT_FIELD(m, g, size);
         EXPECT_FIELD(m, g, id);
         EXPECT_FIELD(m, g, num_logs);
         EXPECT_FIELD(m, g, last_log_num);
     }},
    {"AUTOPILOT_VERSION",
     [](const GoldenFrame& g) { EXPECT_FIELD(decode_autopilot_version(parsed(g)), g, flight_sw_version); }},
    {"STATUSTEXT",
     [](const GoldenFrame& g) {
         const auto m = decode_status_text(parsed(g));
         EXPECT_FIELD(m, g, severity);
         // value() would turn the text into a number, so it is read directly here. at() throws if
         // the golden frame has no text, where value() would quietly give zero.
         EXPECT_EQ(m.text, std::string(g.fields.at("text").as_string())) << g.message;
     }},
};

// A message may have several golden frames; each of them runs through the same entry of kChecks.
TEST(MavlinkMessages, GoldenFramesDecodeToTheirFields) {
    for (const auto& golden : test::golden_frames().received)
        if (const auto check = kChecks.find(golden.message); check != kChecks.end()) check->second(golden);
}

TEST(MavlinkMessages, CutTrailingBytesReadAsZero) {
    const auto& golden = test::golden_frames().received;
    // GPS_RAW_INT has 30 bytes before its extensions, with fix_type at offset 28 and
    // satellites_visible at 29. A 29-byte payload has therefore lost just the satellite count,
    // which MAVLink 2 cuts when it is zero.
    const auto gps = std::find_if(golden.begin(), golden.end(),
                                  [](const auto& g) { return g.message == "GPS_RAW_INT" && g.payload().size() == 29; });
    // Ends the test before the iterator is dereferenced, should the golden set lose this frame.
    ASSERT_NE(gps, golden.end());
    auto frame = parsed(*gps);
    EXPECT_EQ(decode_gps_raw_int(frame).satellites_visible, 0);
    // The last byte actually sent: the zero fill must begin right after it and not overwrite it.
    EXPECT_EQ(decode_gps_raw_int(frame).fix_type, 2);
}

}  // namespace
}  // namespace brix::telemetry::mavlink
