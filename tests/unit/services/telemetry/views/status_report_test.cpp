/*
 * Checks the status document and the flight controller identity block that are built from a
 * telemetry service's shared cells. Most cases put MAVLink frames or counter values straight into
 * those cells, so no network traffic is needed, and then read the report back. Ages and states
 * depend on a manual clock that moves only when a test advances it, which makes every millisecond
 * value exact. Each report fetched through the fixture is also checked for key order, so a badly
 * placed key fails whichever test reads it.
 */
#include "services/telemetry/views/status_report.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <boost/json/serialize.hpp>

#include "json/json_text.hpp"
#include "services/telemetry/link/message_handler.hpp"
#include "support/fc_frames.hpp"
#include "support/manual_clock.hpp"

namespace brix::telemetry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// MAVLink's numbers for the vehicle type and the autopilot, as a heartbeat carries them. Readiness
// depends on the autopilot being 3.
constexpr std::uint8_t kQuadrotor = 2;
constexpr std::uint8_t kArduPilot = 3;

TelemetryConfig udp_config() {
    TelemetryConfig config;
    config.connection_type = "udp";
    // Binding port 0 lets the operating system pick a free port, so parallel test runs do not
    // collide.
    config.udp_bind_port = 0;
    return config;
}

// Every object in the document lists its keys in ascending byte order.
bool keys_sorted(const boost::json::value& value) {
    // Arrays keep their own order and only their elements are checked. Scalars have no keys and
    // pass on the next line.
    if (value.is_array()) return std::ranges::all_of(value.get_array(), keys_sorted);
    if (!value.is_object()) return true;
    std::string previous;
    bool first = true;
    for (const auto& member : value.get_object()) {
        const std::string key(member.key());
        // The comparison is strict, so a repeated key fails as well as a misplaced one. A key that
        // is a prefix of another comes first: "mavlink_tx" before "mavlink_tx_dropped". The flag
        // is needed because an empty first key would otherwise equal the initial empty string.
        if (!first && key <= previous) return false;
        first = false;
        previous = key;
        if (!keys_sorted(member.value())) return false;
    }
    return true;
}

// Holds one service that is not started until a test does so. The clock is declared before the
// service because members are built in declaration order and the service is constructed from it.
class StatusReportTest : public testing::Test {
protected:
    // Decodes the bytes and hands the message to the same handler a link would use, skipping the
    // transport. This works whether or not the service has been started.
    void feed(const test::Bytes& frame) { handle_frame(service_.cells(), clock_, test::parse_one(frame)); }
    boost::json::object status() {
        auto report = status_json(service_);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The whole document is printed on failure, since the check itself does
        // not say which key is wrong.
        EXPECT_TRUE(keys_sorted(report)) << boost::json::serialize(report);
        return report;
    }

    test::ManualClock clock_;
    TelemetryService service_{clock_};
};

TEST_F(StatusReportTest, AStoppedServiceBeforeAnyTrafficReportsNothingKnown) {
    // Three seconds after construction with no data gives the "seconds_since_data":3 below, while
    // ages that need a real event stay null.
    clock_.advance(seconds(3));
    const auto report = status();
    // The whole text is compared, so a key that is added, dropped or renamed fails here, as does a
    // change between null and 0. Unknown ages and means are null; counters and Unix times that
    // never happened are 0.
    EXPECT_EQ(json::to_text(report),
              R"({"connected":false,"fc_firmware":{"autopilot_name":"Generic","autopilot_type":0,)"
              R"("autopilot_version_received":false,"fw_major":0,"fw_minor":0,"fw_patch":0,)"
              R"("note":"no FC heartbeat seen yet","observed_comp_id":0,"observed_sys_id":0,)"
              R"("seen_heartbeat":false,"vantor_ready":false,"vehicle_name":"Generic","vehicle_type":0},)"
              R"("gps":{"counts":{"global_position_int":0,"gps_raw_int":0,"gps_status":0,"heartbeat":0},)"
              R"("fix_type":0,"raw_age_ms":null,"raw_fresh":false,"satellites":0,"usable_fix":false},)"
              R"("link":{"heartbeat_jitter_ms":null,"heartbeat_mean_ms":null,"heartbeat_sample_count":0,)"
              R"("last_heartbeat_interval_ms":0,"last_heartbeat_ms_ago":null},)"
              R"("mavlink_tx":{"dropped":0,"errors":0,"last_error_unix_s":0,"last_queued_unix_s":0,)"
              R"("last_sent_unix_s":0,"queued":0,"sent":0},"mavlink_tx_dropped":0,)"
              R"("parse":{"error_pct":null,"frames_crc_failed":0,"frames_parsed_ok":0},"running":false,)"
              R"("rx_bytes_per_sec":0,"rx_bytes_total":0,"seconds_since_data":3,"state":"stopped",)"
              R"("transport":{"foreign_datagrams":0,"last_error":null,"last_error_unix_s":0,"open":false},)"
              R"("transport_reopen_count":0,)"
              R"("websocket":{"clients":0,"drops":0,"last_rx_unix_s":0,"last_tx_unix_s":0,"packets_rx":0,)"
              R"("packets_tx":0}})");
}

// The age of the data counts from the service's creation, but a start that has heard nothing is
// still initializing: a server without a flight controller is never reported connected.
TEST_F(StatusReportTest, ConnectedOnlyOnceTheFlightControllerSpokeSinceThisStart) {
    ASSERT_TRUE(service_.start(udp_config(), {}));
    auto report = status();
    EXPECT_EQ(report.at("seconds_since_data"), 0);
    EXPECT_EQ(report.at("state"), "initializing");
    EXPECT_EQ(report.at("connected"), false);
    // Running and no heartbeat: the heartbeat age stands in for the data age.
    EXPECT_EQ(report.at("link").at("last_heartbeat_ms_ago"), 0);

    // Latitude and longitude are in units of 1e-7 degrees, so this is 47.1, 8.5, with fix type 3
    // and 8 satellites. A GPS frame alone is enough to count as connected; no heartbeat is needed.
    feed(test::gps_raw_int(471000000, 85000000, 410000, 3, 8));
    EXPECT_EQ(status().at("state"), "connected");
    EXPECT_EQ(status().at("connected"), true);

    // Twelve seconds of silence make the state stale and end the connection. Still without a
    // heartbeat, the link age is the data age: 12 s is reported as 12000 ms.
    clock_.advance(seconds(12));
    report = status();
    EXPECT_EQ(report.at("state"), "stale");
    EXPECT_EQ(report.at("connected"), false);
    EXPECT_EQ(report.at("link").at("last_heartbeat_ms_ago"), 12000);

    // After an hour more the data is too old even for stale, and the state falls back to the one
    // shown before any traffic.
    clock_.advance(seconds(3600));
    EXPECT_EQ(status().at("state"), "initializing");

    // A new start forgets the last one's traffic.
    feed(test::gps_raw_int(471000000, 85000000, 410000, 3, 8));
    // The service is still running here, and starting it again must succeed. The frame fed just
    // before would otherwise give "connected", so "initializing" proves that the data age was
    // reset.
    ASSERT_TRUE(service_.start(udp_config(), {}));
    EXPECT_EQ(status().at("state"), "initializing");
    ASSERT_TRUE(service_.stop());
    EXPECT_EQ(status().at("state"), "stopped");
}

TEST_F(StatusReportTest, HeartbeatTimingIsTheMeanAndPopulationDeviationOfTheKeptGaps) {
    // Five heartbeats leave four gaps, because the first has no predecessor. Their mean is 4001 /
    // 4 = 1000.25, reported as 1000. The squared deviations sum to 0.75, and dividing by 4 rather
    // than 3 gives a deviation of about 0.433, reported as 0.
    for (const int gap : {0, 1000, 1000, 1000, 1001}) {
        clock_.advance(milliseconds(gap));
        feed(test::heartbeat(kQuadrotor, kArduPilot, 0, 0));
    }
    clock_.advance(milliseconds(250));
    // Stopping rules out the data age that stands in for the heartbeat age while running, so the
    // 250 below can only come from the heartbeat itself.
    ASSERT_TRUE(service_.stop());
    const auto link = status().at("link");
    EXPECT_EQ(link.at("heartbeat_mean_ms"), 1000);
    EXPECT_EQ(link.at("heartbeat_jitter_ms"), 0);  // 0.433 cut
    EXPECT_EQ(link.at("heartbeat_sample_count"), 4);
    EXPECT_EQ(link.at("last_heartbeat_interval_ms"), 1001);
    // Stopped, the time since the last heartbeat is still known.
    EXPECT_EQ(link.at("last_heartbeat_ms_ago"), 250);
}

TEST_F(StatusReportTest, FrameErrorShareIsUnroundedPercent) {
    service_.cells().frames_parsed_ok.store(99);
    service_.cells().frames_crc_failed.store(1);
    // One failure among 99 + 1 frames is 1 percent. The text is compared to show that a whole
    // percentage is still written with its decimal point; the prefix match works because this key
    // sorts first.
    EXPECT_TRUE(json::to_text(status().at("parse")).starts_with(R"({"error_pct":1.0,)"));
    service_.cells().frames_parsed_ok.store(2);
    // The failure count is still 1, so the share is 1 of 3. Comparing with the full double would
    // expose any rounding, and as_double throws if the value was stored as an integer.
    EXPECT_EQ(status().at("parse").at("error_pct").as_double(), 100.0 / 3);
}

TEST_F(StatusReportTest, GpsIsUsableWithAThreeDimensionalFixSatellitesAndAPositionWhileFresh) {
    // Fix type and satellites are good here, so only the position at 0, 0 can make the fix
    // unusable.
    feed(test::gps_raw_int(0, 0, 410000, 3, 8));
    clock_.advance(milliseconds(1500));
    auto gps = status().at("gps");
    EXPECT_EQ(gps.at("raw_age_ms"), 1500);
    EXPECT_EQ(gps.at("raw_fresh"), true);
    EXPECT_EQ(gps.at("fix_type"), 3);
    EXPECT_EQ(gps.at("satellites"), 8);
    EXPECT_EQ(gps.at("usable_fix"), false);  // at exactly 0.0, 0.0
    EXPECT_EQ(gps.at("counts").at("gps_raw_int"), 1);

    feed(test::gps_raw_int(471000000, 85000000, 410000, 3, 8));
    EXPECT_EQ(status().at("gps").at("usable_fix"), true);

    // Older than five seconds, the report is masked.
    clock_.advance(milliseconds(5001));
    // The age is still the real one, but fix type and satellites read 0, so an old fix cannot be
    // taken for a current one.
    gps = status().at("gps");
    EXPECT_EQ(gps.at("raw_age_ms"), 5001);
    EXPECT_EQ(gps.at("raw_fresh"), false);
    EXPECT_EQ(gps.at("fix_type"), 0);
    EXPECT_EQ(gps.at("satellites"), 0);
    EXPECT_EQ(gps.at("usable_fix"), false);
}

TEST_F(StatusReportTest, RelayCountersAreReportedUnderWebsocket) {
    auto& relay = service_.cells().ws_relay;
    // Each counter gets a different value, so two fields swapped in the report would show up.
    relay.clients = 2;
    relay.packets_tx = 40;
    relay.packets_rx = 3;
    relay.drops = 7;
    relay.last_tx_unix_s = 1700000001;
    relay.last_rx_unix_s = 1700000002;
    EXPECT_EQ(json::to_text(status().at("websocket")),
              R"({"clients":2,"drops":7,"last_rx_unix_s":1700000002,"last_tx_unix_s":1700000001,)"
              R"("packets_rx":3,"packets_tx":40})");
}

struct Firmware {
    std::uint8_t major, minor, patch;
};

// One row of cell contents and the identity expected from them. The rows are filled by position,
// so the field order matters. An empty firmware means that no version reply has arrived.
struct IdentityCase {
    bool heartbeat;
    std::uint8_t autopilot;
    std::uint8_t vehicle;
    std::optional<Firmware> firmware;
    const char* autopilot_name;
    const char* vehicle_name;
    const char* note;
    bool ready;
};

TEST(FcIdentity, NamesNoteAndReadinessFollowHeartbeatAndFirmware) {
    // The rows follow the order in which the note is decided: no heartbeat, wrong autopilot,
    // version not yet received, version too old, ready. The minimum 4.4.0 is itself accepted.
    // 3.9.9 is refused although its minor and patch numbers are higher, because the major number
    // decides first. The quadrotor row shows that the vehicle type does not affect readiness.
    const std::vector<IdentityCase> cases{
        {false, 0, 0, std::nullopt, "Generic", "Generic", "no FC heartbeat seen yet", false},
        {true, 12, kQuadrotor, std::nullopt, "PX4", "Quadrotor", "FC autopilot type 12 is not ArduPilot (3)", false},
        {true, 200, 99, std::nullopt, "Unknown", "Unknown", "FC autopilot type 200 is not ArduPilot (3)", false},
        {true, 17, 30, std::nullopt, "ASLUAV", "Camera", "FC autopilot type 17 is not ArduPilot (3)", false},
        {true, kArduPilot, 1, std::nullopt, "ArduPilot", "Fixed-wing",
         "ArduPilot detected \u2014 awaiting AUTOPILOT_VERSION reply", false},
        {true, kArduPilot, 1, Firmware{4, 3, 9}, "ArduPilot", "Fixed-wing",
         "ArduPlane 4.3.9 is older than required 4.4.0", false},
        {true, kArduPilot, 10, Firmware{3, 9, 9}, "ArduPilot", "Ground rover",
         "ArduPlane 3.9.9 is older than required 4.4.0", false},
        {true, kArduPilot, 1, Firmware{4, 4, 0}, "ArduPilot", "Fixed-wing", "ArduPlane 4.4.0", true},
        {true, kArduPilot, kQuadrotor, Firmware{4, 5, 1}, "ArduPilot", "Quadrotor", "ArduPlane 4.5.1", true},
    };
    for (const auto& c : cases) {
        test::ManualClock clock;
        TelemetryService service(clock);
        service.cells().fc_link.with([&](FcLinkState& link) {
            link.seen_heartbeat = c.heartbeat;
            link.autopilot = c.autopilot;
            link.vehicle_type = c.vehicle;
            // Leaves the time of receipt unset, which is what marks the version as not received;
            // the version numbers alone would not tell.
            if (!c.firmware) return;
            link.version_received_at = clock.steady_now();
            link.fw_major = c.firmware->major;
            link.fw_minor = c.firmware->minor;
            link.fw_patch = c.firmware->patch;
        });
        const auto identity = fc_identity(service);
        SCOPED_TRACE(c.note);
        EXPECT_TRUE(keys_sorted(identity));
        // An exact key count catches an added field that none of the lookups below would notice.
        EXPECT_EQ(identity.size(), 13u);
        EXPECT_EQ(identity.at("autopilot_name"), c.autopilot_name);
        EXPECT_EQ(identity.at("vehicle_name"), c.vehicle_name);
        EXPECT_EQ(identity.at("note"), c.note);
        EXPECT_EQ(identity.at("vantor_ready"), c.ready);
        EXPECT_EQ(identity.at("autopilot_version_received"), c.firmware.has_value());
    }
}

}  // namespace
}  // namespace brix::telemetry
