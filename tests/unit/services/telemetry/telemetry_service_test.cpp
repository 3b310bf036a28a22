/*
 * Runs TelemetryService on a clock the tests move by hand. Most tests take the link thread's
 * place: they write the shared cells directly, then read them back through the service's own
 * getters. Where a test does call start(), a real link thread runs beside it on a UDP socket, so
 * what that thread does is awaited with eventually() or the service is stopped before its state is
 * checked. The cells belong to the service and outlive each start and stop, which is why some
 * values are reset by a start and others carry on.
 */
#include "services/telemetry/telemetry_service.hpp"

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace brix::telemetry {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Port 0: the link thread binds whatever port the system hands out.
TelemetryConfig udp_config(std::int32_t bind_port = 0) {
    // bind_port is wider than a real port number so that a test can hand start() one that is out
    // of range, such as 70000.
    TelemetryConfig config;
    config.connection_type = "udp";
    config.udp_bind_port = bind_port;
    return config;
}

// Protocol, host and port keep their defaults; a test that needs the endpoint's socket fills them
// in itself.
TelemetryEndpoint endpoint(std::string id, bool enabled) {
    TelemetryEndpoint e;
    e.id = std::move(id);
    e.enabled = enabled;
    return e;
}

FcLogEntry log_entry(std::uint16_t id) {
    FcLogEntry entry;
    entry.id = id;
    return entry;
}

class TelemetryServiceTest : public testing::Test {
protected:
    // A failed ASSERT_TRUE leaves just this helper: the test is marked as failed but carries on
    // with its next line.
    void start(std::vector<TelemetryEndpoint> endpoints = {}) {
        ASSERT_TRUE(service_.start(udp_config(), std::move(endpoints)));
    }
    // A GPS report of this fix and satellite count, `age` ago.
    void gps(std::uint8_t fix, std::uint8_t satellites, nanoseconds age) {
        service_.cells().position.with([&](VehiclePosition& p) {
            p.lat = 47.1;
            p.lon = 8.5;
            p.alt = 410;
            p.fix_type = fix;
            p.satellites = satellites;
        });
        // Stamped first, then the clock moves on by `age`. The clock is the service's own, so time
        // adds up over repeated calls, and every other age grows with it.
        service_.cells().gps_last_at.set(clock_.steady_now());
        clock_.advance(age);
    }

    // Declared before the service, which reads it: members are destroyed in reverse order, so the
    // clock outlives the service.
    test::ManualClock clock_;
    TelemetryService service_{clock_};
};

TEST_F(TelemetryServiceTest, DataAgeCountsFromCreationUntilAFrameArrives) {
    EXPECT_EQ(service_.seconds_since_data(), 0u);
    // 2999 ms count as 2: the age is cut to whole seconds, not rounded.
    clock_.advance(milliseconds(2999));
    EXPECT_EQ(service_.seconds_since_data(), 2u);
    service_.cells().last_fc_data_at.set(clock_.steady_now());
    clock_.advance(seconds(1));
    EXPECT_EQ(service_.seconds_since_data(), 1u);
    // The stamp lies 5 s ahead, so the plain difference would be negative. It must read as zero,
    // not wrap round to a huge age.
    service_.cells().last_fc_data_at.set(clock_.steady_now() + seconds(5));  // a clock that went back
    EXPECT_EQ(service_.seconds_since_data(), 0u);
}

TEST_F(TelemetryServiceTest, GpsIsFreshForFiveSecondsInclusive) {
    // With no report yet there is no time stamp, and that counts as not fresh.
    EXPECT_FALSE(service_.gps_fresh());
    gps(3, 10, seconds(5));
    EXPECT_TRUE(service_.gps_fresh());
    // One nanosecond past the limit is enough, so the age must be compared in full precision and
    // not in whole seconds, where it would still be 5.
    clock_.advance(nanoseconds(1));
    EXPECT_FALSE(service_.gps_fresh());
}

TEST_F(TelemetryServiceTest, PositionHidesStaleAndFixlessGps) {
    struct Case {
        std::uint8_t fix, satellites;
        nanoseconds age;
        std::uint8_t shown_fix, shown_satellites;
        bool coordinates;
    };
    // Each row gives the fix, satellites and age as written, then the fix, satellites and
    // coordinates as shown. {3, 0} shows fix 0 because a fix needs satellites, {2, 7} keeps its
    // fix but hides the coordinates, and 5001 ms is one millisecond too old, so fix and satellites
    // both show as 0.
    const Case cases[] = {
        {3, 10, seconds(1), 3, 10, true},         {6, 1, seconds(5), 6, 1, true},
        {3, 0, seconds(1), 0, 0, false},  // a 3D fix without satellites is no fix
        {2, 7, seconds(1), 2, 7, false},  // 2D: no coordinates
        {0, 0, seconds(0), 0, 0, false},          {3, 10, seconds(6), 0, 0, false},  // stale, whatever was written
        {3, 10, milliseconds(5001), 0, 0, false},
    };
    for (const auto& c : cases) {
        // Writes the report and its stamp afresh, so no case depends on the one before, although
        // the clock keeps running on.
        gps(c.fix, c.satellites, c.age);
        const auto p = service_.position();
        const auto label = testing::Message() << int(c.fix) << "/" << int(c.satellites) << " after " << c.age.count();
        EXPECT_EQ(p.fix_type, c.shown_fix) << label;
        EXPECT_EQ(p.satellites, c.shown_satellites) << label;
        EXPECT_EQ(p.lat, c.coordinates ? 47.1 : 0) << label;
        EXPECT_EQ(p.lon, c.coordinates ? 8.5 : 0) << label;
        EXPECT_EQ(p.alt, 410) << label;  // never masked
    }
    service_.cells().gps_last_at.set(std::nullopt);  // GPS_STATUS without satellites
    EXPECT_EQ(service_.position().lat, 0);
}

TEST_F(TelemetryServiceTest, RawFramesAreCheckedOnlyForRunningEmptinessAndLength) {
    // 280 bytes is the longest version 2 frame: 10 of header, 255 of payload, 2 of checksum and 13
    // of signature. Filled with 0xFD these are no valid frames, which shows that the content is
    // not checked.
    const std::vector<std::uint8_t> largest(280, 0xFD), too_large(281, 0xFD), empty;
    struct Case {
        const std::vector<std::uint8_t>* frame;
        const char* error;  // nullptr: queued
    };
    // The running check comes first: even a frame of legal length is refused before start().
    EXPECT_EQ(service_.send_raw_frame(largest).error(), "telemetry not running");
    start();
    const Case cases[] = {
        {&empty, "empty MAVLink frame"},
        {&too_large, "MAVLink frame too large: 281 bytes (max 280)"},
        {&largest, nullptr},
    };
    for (const auto& c : cases) {
        const auto sent = service_.send_raw_frame(*c.frame);
        EXPECT_EQ(sent ? "" : sent.error(), c.error ? c.error : "") << c.frame->size();
    }
    // Of the frames offered since start(), just the largest was accepted; refused ones must not be
    // counted.
    EXPECT_EQ(service_.cells().tx_queue.stats().queued, 1u);
    // The link thread took it: no flight controller has been heard yet to send it to.
    EXPECT_TRUE(test::eventually([&] { return service_.cells().tx_queue.stats().errors == 1; }));
}

TEST_F(TelemetryServiceTest, StartResetsTheLinkStateAndKeepsTheLifetimeCounters) {
    start();
    // The reference stays good across the restart below, because start() resets the cells in place
    // instead of replacing them.
    auto& cells = service_.cells();
    gps(3, 9, seconds(0));
    cells.position.with([](VehiclePosition& p) {
        p.armed = true;
        p.flight_mode = "LOITER";
    });
    cells.arm_stats.with([](ArmStats& a) {
        a.armed = true;
        a.arm_count = 3;
    });
    cells.fc_link.with([](FcLinkState& f) {
        f.seen_heartbeat = true;
        f.heartbeat_intervals_ms.push_back(1000);
    });
    cells.fc_logs.with([](FcLogList& l) { l.entries[1] = log_entry(1); });
    cells.arm_state.armed = true;
    cells.arm_state.arm_changes = 4;
    cells.transport.set({.open = true, .last_error = "gone", .last_error_unix_s = 9});
    cells.frames_parsed_ok = 50;
    cells.message_counts.count(0);
    cells.rx_bytes.add(100);
    // The link thread may or may not have taken this frame by the time of the restart. The queue
    // must be empty afterwards either way.
    ASSERT_TRUE(service_.send_raw_frame(std::vector<std::uint8_t>{0xFD}));

    // Called while the first link is still running, so this one call has to stop the old link,
    // reset the state and start the new one.
    start({endpoint("a", true), endpoint("b", false), endpoint("c", true)});
    EXPECT_TRUE(service_.running());
    // Stopping changes nothing else, and keeps the new link thread from changing the state.
    ASSERT_TRUE(service_.stop());
    const auto p = cells.position.get();
    EXPECT_EQ(p.flight_mode, "");
    EXPECT_FALSE(p.armed);
    EXPECT_EQ(p.lat, 0);
    EXPECT_EQ(cells.gps_last_at.get(), std::nullopt);
    // Absent, not false: until a new link reports, it is unknown whether the vehicle is armed.
    EXPECT_EQ(cells.arm_stats.get().armed, std::nullopt);
    EXPECT_EQ(cells.arm_stats.get().arm_count, 0u);
    EXPECT_FALSE(service_.fc_link_state().seen_heartbeat);
    EXPECT_TRUE(service_.fc_link_state().heartbeat_intervals_ms.empty());
    EXPECT_TRUE(service_.fc_logs().entries.empty());
    EXPECT_FALSE(cells.arm_state.armed);
    EXPECT_EQ(cells.tx_queue.stats().queued, 0u);
    // The count above could be zeroed with the frame still waiting, and the new link would then
    // send a frame meant for the old one. Popping proves the queue itself is empty.
    EXPECT_EQ(cells.tx_queue.pop(), std::nullopt);
    const auto transport = service_.transport_status();
    EXPECT_FALSE(transport.open);
    EXPECT_EQ(transport.last_error, std::nullopt);
    EXPECT_EQ(transport.last_error_unix_s, 0u);
    auto endpoints = service_.endpoint_status();
    // Sorted by id so that the test does not depend on the order in which the entries are
    // reported.
    std::ranges::sort(endpoints, {}, [](const auto& entry) { return entry.first; });
    ASSERT_EQ(endpoints.size(), 2u);  // the disabled one has no entry
    EXPECT_EQ(endpoints[0].first, "a");
    EXPECT_EQ(endpoints[1].first, "c");

    // From here on the values written before the restart must still stand: these counters run for
    // the life of the service, not of one link.
    EXPECT_EQ(cells.arm_state.arm_changes, 4u);
    EXPECT_EQ(cells.frames_parsed_ok, 50u);
    EXPECT_EQ(service_.message_counts()[0].second, 1u);
    EXPECT_EQ(cells.rx_bytes.total(), 100u);
}

TEST_F(TelemetryServiceTest, UdpPortsNameTheLinkAndEachUdpEndpointSocketWhileRunning) {
    auto udp = endpoint("u", true);
    udp.protocol = "udp";
    udp.host = "127.0.0.1";
    udp.port = 9;
    auto second = udp;
    // Differs from the first by id alone, so the shared host and port must not make the two
    // endpoints count as one.
    second.id = "v";
    ASSERT_TRUE(service_.start(udp_config(), {udp}));
    const auto first_ports = service_.udp_ports();
    ASSERT_EQ(first_ports.size(), 1u);
    EXPECT_NE(first_ports[0], 0u);

    service_.update_endpoints({udp, second});
    const auto ports = service_.udp_ports();
    ASSERT_EQ(ports.size(), 2u);
    // The port listed before must still come first with the same number: adding an endpoint must
    // not rebind a socket already in use.
    EXPECT_EQ(ports[0], first_ports[0]);
    EXPECT_NE(ports[1], 0u);

    ASSERT_TRUE(service_.stop());
    EXPECT_TRUE(service_.udp_ports().empty());
}

TEST_F(TelemetryServiceTest, AFailedStartLeavesTheServiceStopped) {
    start();
    // Waits for the link to open, so that finding it closed further down proves the failed start
    // closed it and not that it had never opened.
    ASSERT_TRUE(test::eventually([&] { return service_.transport_status().open; }));
    test::LogCapture log("brix_server::services::telemetry");
    // The old link is stopped before the new configuration is refused, so a bad one does not leave
    // the previous link running. The two captured log lines come from that stop.
    const auto started = service_.start(udp_config(70000), {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "udp_bind_port 70000 out of range");
    EXPECT_FALSE(service_.running());
    EXPECT_FALSE(service_.transport_status().open);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Telemetry thread stopped", "Telemetry service stopped"}));

    ASSERT_TRUE(service_.stop());  // nothing runs: still logged, still a success
    ASSERT_TRUE(service_.start(udp_config(), {}));
    // The capture accumulates: two lines from the failed start, one from the stop with no thread
    // to end, and one from the new start. The refused configuration logged no start line of its
    // own.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Telemetry thread stopped", "Telemetry service stopped", "Telemetry service stopped",
                                  "Starting telemetry on udp://0.0.0.0:0 (peer: learn-on-first-packet)"}));
}

TEST_F(TelemetryServiceTest, ReceiveRateIsTheLastWholeSecondForEveryReader) {
    auto& rx = service_.cells().rx_bytes;
    EXPECT_EQ(service_.rx_bytes_per_sec(), 0u);
    rx.tick(clock_.steady_now());  // the link thread's first turn opens the window
    rx.add(1000);
    clock_.advance(milliseconds(999));
    rx.tick(clock_.steady_now());
    EXPECT_EQ(service_.rx_bytes_per_sec(), 0u);  // no window closed yet
    rx.add(500);
    // 999 + 251 = 1250 ms since the window opened, so this tick closes it. The rate divides by the
    // time really passed: 1500 / 1.25 = 1200.
    clock_.advance(milliseconds(251));
    rx.tick(clock_.steady_now());  // 1500 bytes over 1.25 s
    EXPECT_EQ(service_.rx_bytes_per_sec(), 1200u);
    EXPECT_EQ(service_.rx_bytes_per_sec(), 1200u);  // a second reader moves nothing
    rx.add(300);
    clock_.advance(milliseconds(500));
    rx.tick(clock_.steady_now());
    // Half a second into the second window the last closed one still gives the rate; the 300 new
    // bytes do not show yet.
    EXPECT_EQ(service_.rx_bytes_per_sec(), 1200u);
    // 500 + 500 makes exactly 1000 ms, which is enough to close a window: 300 bytes over 1 s.
    clock_.advance(milliseconds(500));
    rx.tick(clock_.steady_now());
    EXPECT_EQ(service_.rx_bytes_per_sec(), 300u);
    // The rate is also judged by its age when read. Without that, a link thread that has ended
    // would leave 300 standing for good.
    clock_.advance(milliseconds(2001));  // no turn since: the link is gone
    EXPECT_EQ(service_.rx_bytes_per_sec(), 0u);
}

TEST_F(TelemetryServiceTest, MessageCountsInTheirReportedOrder) {
    auto& counts = service_.cells().message_counts;
    // Id 0 comes twice, while 24, 253 and 147 once each have names of their own. 300 and 76 have
    // none and are added up as "other", giving it 2.
    for (std::uint32_t id : {0u, 0u, 24u, 253u, 300u, 76u, 147u}) counts.count(id);
    // Names that were never counted are listed too, with zero, so the list has the same length and
    // order whatever has arrived.
    const std::vector<std::pair<std::string_view, std::uint64_t>> expected = {
        {"heartbeat", 2},      {"sys_status", 0},          {"gps_raw_int", 1}, {"gps_status", 0}, {"raw_imu", 0},
        {"attitude", 0},       {"global_position_int", 0}, {"rc_channels", 0}, {"vfr_hud", 0},    {"radio_status", 0},
        {"battery_status", 1}, {"statustext", 1},          {"other", 2},
    };
    const auto snapshot = service_.message_counts();
    EXPECT_EQ(std::vector(snapshot.begin(), snapshot.end()), expected);
}

TEST_F(TelemetryServiceTest, SnapshotsOfTheLogListAndTheEndpointCounters) {
    service_.cells().fc_logs.with([](FcLogList& logs) {
        // Filed as 7, 2, 300 on purpose: the snapshot has to come back ordered by id.
        for (std::uint16_t id : {std::uint16_t{7}, std::uint16_t{2}, std::uint16_t{300}})
            logs.entries[id] = log_entry(id);
        logs.refreshed_unix_s = 1700000000;
    });
    const auto logs = service_.fc_logs();
    ASSERT_EQ(logs.entries.size(), 3u);
    EXPECT_EQ(logs.entries[0].id, 2);
    EXPECT_EQ(logs.entries[1].id, 7);
    EXPECT_EQ(logs.entries[2].id, 300);
    EXPECT_EQ(logs.refreshed_unix_s, 1700000000u);
    EXPECT_FALSE(logs.empty);

    const std::vector<TelemetryEndpoint> endpoints = {endpoint("x", true), endpoint("x", true)};
    // Returns one set of counters for each endpoint given, in the same order, while the reported
    // status keeps one entry per id. For a repeated id the later endpoint takes the entry.
    auto shared = service_.cells().endpoint_status.reset(endpoints);
    ASSERT_EQ(shared.size(), 2u);
    // Written after reset() and still seen in the snapshot below: the returned pointers share the
    // counters with the status table and are not copies.
    shared[1]->packets_sent += 3;
    shared[1]->last_error_unix_s = 12;
    shared[0]->drops += 1;  // replaced by the repeated id: no longer reported
    const auto status = service_.endpoint_status();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].second.packets_sent, 3u);
    EXPECT_EQ(status[0].second.last_error_unix_s, 12u);
    EXPECT_EQ(status[0].second.drops, 0u);
}

}  // namespace
}  // namespace brix::telemetry
