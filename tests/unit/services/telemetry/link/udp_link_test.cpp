// The link thread over a real UDP socket on loopback, with a simulated flight controller (and a
// stranger) on the other side.
#include "services/telemetry/link/link_thread.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "services/telemetry/mavlink/crc_extra.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "support/eventually.hpp"
#include "support/fc_frames.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/udp_peer.hpp"

namespace brix::telemetry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::eventually;
using test::operator+;

constexpr std::uint8_t kQuadrotor = 2;
constexpr std::uint8_t kArduPilot = 3;

// Without a peer port the link has to learn its peer from what arrives; with one, the peer is
// fixed to that loopback port from the start.
TelemetryConfig udp_config(std::uint16_t bind_port, std::optional<std::uint16_t> peer_port = std::nullopt) {
    TelemetryConfig config;
    config.connection_type = "udp";
    config.udp_bind_port = bind_port;
    if (peer_port) {
        config.udp_peer_host = "127.0.0.1";
        config.udp_peer_port = *peer_port;
    }
    return config;
}

// The default is a disarmed heartbeat from system 7, component 1. Tests pass kArmed where they
// need to see whether a heartbeat was taken, since it then shows in position().armed.
test::Bytes fc_heartbeat(std::uint8_t base_mode = 0, std::uint8_t sys = 7) {
    return test::heartbeat(kQuadrotor, kArduPilot, base_mode, 5, {.sys = sys, .comp = 1});
}

// Threads of this process with the given name.
int threads_named(std::string_view name) {
    // Linux lists each thread as a directory under /proc/self/task and keeps its name in comm. A
    // thread that ends between the listing and the read gives an empty line, which matches no name
    // asked for here.
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    return count;
}

// The shared service runs on the system clock; tests that have to move time build their own on a
// ManualClock and leave this one unstarted. service_ is declared last, so it is destroyed before
// the peers it talks to.
class UdpLinkTest : public testing::Test {
protected:
    void start(const TelemetryConfig& config) {
        ASSERT_TRUE(service_.start(config, {}));
        // The socket is opened on the link thread, so a datagram sent before the status says open
        // could be lost.
        ASSERT_TRUE(eventually([&] { return service_.transport_status().open; }));
    }
    std::uint64_t foreign() const { return service_.transport_status().foreign_datagrams; }

    std::uint16_t port_ = test::free_udp_port();
    test::UdpPeer fc_;
    test::UdpPeer stranger_;
    TelemetryService service_{system_clock()};
};

TEST_F(UdpLinkTest, TheFirstSenderIsTheFlightControllerAndStrangersAreRefused) {
    start(udp_config(port_));
    test::LogCapture log("brix_server::services::telemetry");

    // Nobody to send to yet: the frame is lost and counted.
    ASSERT_TRUE(service_.send_raw_frame(fc_heartbeat()));
    ASSERT_TRUE(log.wait_for([](const std::string& line) {
        return line.ends_with(
            "MAVLink TX write failed: MAVLink UDP peer not yet known — waiting for first inbound packet");
    }));
    // send_raw_frame() returned true because it only queues the frame; the failed write appears
    // afterwards, in the queue's error count.
    EXPECT_EQ(service_.cells().tx_queue.stats().errors, 1u);

    fc_.send_to(port_, fc_heartbeat());
    const auto request = fc_.wait_frame(test::is_version_request);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sys_id, 255);
    EXPECT_EQ(request->comp_id, 190);
    float param1 = 0;
    // COMMAND_LONG puts its seven floats in bytes 0 to 27, the command in 28 and 29, then target
    // system and component in 30 and 31. The float is copied out because a byte buffer promises no
    // alignment.
    std::memcpy(&param1, request->payload.data(), sizeof param1);
    EXPECT_EQ(param1, 1.0F);
    EXPECT_EQ(request->payload[30], 7);  // target system: the latched one
    EXPECT_EQ(request->payload[31], 0);
    EXPECT_EQ(service_.fc_link_state().observed_sys_id, 7);

    // The same system id from another address: read, refused, counted, and nothing else.
    stranger_.send_to(port_, fc_heartbeat(test::kArmed) + test::autopilot_version(9, 9, 9, {.sys = 7, .comp = 1}));
    stranger_.send_to(port_, fc_heartbeat(test::kArmed));
    // The first datagram held two frames and the second one, yet the count is 2: datagrams are
    // counted, not frames. Waiting for it also gives the checks below their meaning, as both
    // datagrams have been handled by then.
    ASSERT_TRUE(eventually([&] { return foreign() == 2; }));
    EXPECT_FALSE(service_.position().armed);
    EXPECT_EQ(service_.fc_link_state().version_received_at, std::nullopt);
    EXPECT_EQ(service_.cells().frames_parsed_ok, 1u);
    // The text contains the running count, so this matches the report of the first refusal; the
    // second adds no copy of it.
    EXPECT_EQ(log.count("MAVLink UDP: ignored a datagram from 127.0.0.1:" + std::to_string(stranger_.port()) +
                        ", not the flight controller (1 so far)"),
              1u);

    fc_.send_to(port_, test::autopilot_version(4, 5, 1, {.sys = 7, .comp = 1}));
    // The same kind of message that was ignored from the stranger is now taken, so the sender's
    // address made the difference.
    ASSERT_TRUE(eventually([&] { return service_.fc_link_state().fw_major == 4; }));

    // A ground station's command reaches the flight controller.
    const auto command = test::fc_frame(mavlink::msg_id::kCommandLong, test::Payload(33).put(28, std::uint16_t{400}),
                                        {.sys = 255, .comp = 190});
    ASSERT_TRUE(service_.send_raw_frame(command));
    // The service's own version request is a COMMAND_LONG too. Without the second condition, an
    // earlier or repeated request could be mistaken for the relayed command.
    ASSERT_TRUE(fc_.wait_frame(
        [](const auto& f) { return f.msg_id == mavlink::msg_id::kCommandLong && !test::is_version_request(f); }));
}

// An ICE check aimed at the port, a ground station or a gimbal may send first: none of them is
// latched, and the flight controller that follows takes the link.
TEST_F(UdpLinkTest, OnlyAFlightControllersFrameLatchesItsSender) {
    start(udp_config(port_));
    // The empty entry is a real case: UDP delivers a datagram of no bytes, and it has to be
    // counted like the others rather than taken for the end of a stream.
    const test::Bytes strays[] = {
        test::stun_binding_request(),
        {},
        test::heartbeat(6, 8, 0, 0, {.sys = 255, .comp = 190}),     // a ground station
        test::heartbeat(26, 8, 0, 0, {.sys = 7, .comp = 154}),      // a gimbal
        test::sys_status(12000, 80, {.sys = 7, .comp = 190}),       // not the autopilot component
        test::slice(fc_heartbeat(), 0, fc_heartbeat().size() - 1),  // cut short
    };
    std::uint64_t sent = 0;
    for (const auto& stray : strays) {
        stranger_.send_to(port_, stray);
        ++sent;
        // Each stray is awaited before the next is sent, so a failure prints the position of the
        // one that was not refused.
        ASSERT_TRUE(eventually([&] { return foreign() == sent; })) << sent;
    }
    // Refused datagrams reach neither the frame count nor the byte total, so both still stand at
    // zero after six of them.
    EXPECT_EQ(service_.cells().frames_parsed_ok, 0u);
    EXPECT_EQ(service_.cells().rx_bytes.total(), 0u);

    fc_.send_to(port_, fc_heartbeat());
    ASSERT_TRUE(fc_.wait_frame(test::is_version_request));
    EXPECT_EQ(service_.fc_link_state().observed_sys_id, 7);
    stranger_.send_to(port_, fc_heartbeat(test::kArmed));
    ASSERT_TRUE(eventually([&] { return foreign() == sent + 1; }));
    EXPECT_FALSE(service_.position().armed);
    // The predicate accepts any frame, so this shows that nothing was ever sent to the stranger,
    // and a passing run waits out the full 200 ms.
    EXPECT_FALSE(stranger_.wait_frame([](const auto&) { return true; }, milliseconds(200)));
}

TEST_F(UdpLinkTest, AFixedPeerIsTheOnlySenderTakenFromTheFirstDatagram) {
    start(udp_config(port_, fc_.port()));
    // The stranger goes first, with a heartbeat that would win the link if the peer were learned.
    // Its system id 3 differs from the controller's 7, so a wrong latch would show in
    // observed_sys_id.
    stranger_.send_to(port_, fc_heartbeat(0, 3));
    ASSERT_TRUE(eventually([&] { return foreign() == 1; }));
    EXPECT_FALSE(service_.fc_link_state().seen_heartbeat);

    fc_.send_to(port_, fc_heartbeat());
    ASSERT_TRUE(fc_.wait_frame(test::is_version_request));
    EXPECT_EQ(service_.fc_link_state().observed_sys_id, 7);
    stranger_.send_to(port_, fc_heartbeat());
    ASSERT_TRUE(eventually([&] { return foreign() == 2; }));
    EXPECT_EQ(service_.cells().frames_parsed_ok, 1u);
}

// A flight controller that restarts comes back from another source port.
TEST(UdpLinkRelatch, AFlightControllerSilentForTheStaleTimeIsFollowedToItsNewPort) {
    // Silence is measured on this clock, which moves only when the test advances it, so ten
    // seconds pass at once and the limit can be hit exactly.
    test::ManualClock clock;
    TelemetryService service(clock);
    const auto port = test::free_udp_port();
    ASSERT_TRUE(service.start(udp_config(port), {}));
    ASSERT_TRUE(eventually([&] { return service.transport_status().open; }));
    test::LogCapture log("brix_server::services::telemetry");
    test::UdpPeer before, after, ground_station;
    before.send_to(port, fc_heartbeat());
    // The request proves that the heartbeat was handled before the clock moves. Otherwise it could
    // be stamped with the later time, and the silence would come out too short.
    ASSERT_TRUE(before.wait_frame(test::is_version_request));
    const auto foreign = [&] { return service.transport_status().foreign_datagrams; };

    // Not yet silent long enough: the new port is refused.
    clock.advance(kPeerStaleAfter - seconds(1));
    after.send_to(port, fc_heartbeat());
    // This refusal comes at 9 s. It does not renew the old peer's time, so one more second makes
    // exactly 10 s, which already counts as stale.
    ASSERT_TRUE(eventually([&] { return foreign() == 1; }));
    // Silent long enough, but what comes is no flight controller's frame: still refused.
    clock.advance(seconds(1));
    ground_station.send_to(port, test::heartbeat(6, 8, 0, 0, {.sys = 255, .comp = 190}));
    ASSERT_TRUE(eventually([&] { return foreign() == 2; }));

    after.send_to(port, fc_heartbeat(test::kArmed));
    ASSERT_TRUE(eventually([&] { return service.position().armed; }));
    // The heartbeat that moves the link is itself accepted, so the count stays at the two earlier
    // refusals.
    EXPECT_EQ(foreign(), 2u);
    EXPECT_EQ(log.count("MAVLink UDP: flight controller at 127.0.0.1:" + std::to_string(before.port()) +
                        " silent for 10s; latched its frames from 127.0.0.1:" + std::to_string(after.port())),
              1u);
    // Frames for the flight controller now go to its new port, and the old one is a stranger.
    const auto command = test::fc_frame(mavlink::msg_id::kCommandLong, test::Payload(33).put(28, std::uint16_t{400}),
                                        {.sys = 255, .comp = 190});
    ASSERT_TRUE(service.send_raw_frame(command));
    EXPECT_TRUE(after.wait_frame(
        [](const auto& f) { return f.msg_id == mavlink::msg_id::kCommandLong && !test::is_version_request(f); }));
    before.send_to(port, fc_heartbeat());
    // No time has passed since the new port was latched, so the old one cannot win the link back
    // with a valid heartbeat.
    ASSERT_TRUE(eventually([&] { return foreign() == 3; }));
    ASSERT_TRUE(service.stop());
}

TEST_F(UdpLinkTest, AFixedPeerStaysFixedHoweverLongItIsSilent) {
    test::ManualClock clock;
    TelemetryService service(clock);
    ASSERT_TRUE(service.start(udp_config(port_, fc_.port()), {}));
    ASSERT_TRUE(eventually([&] { return service.transport_status().open; }));
    fc_.send_to(port_, fc_heartbeat());
    // The heartbeat must be handled before the clock jumps, or the silence would not be counted
    // from it.
    ASSERT_TRUE(eventually([&] { return service.fc_link_state().seen_heartbeat; }));
    // Three times the stale limit would release a learned peer; the refusal below shows that a
    // configured one is kept.
    clock.advance(kPeerStaleAfter * 3);
    stranger_.send_to(port_, fc_heartbeat(test::kArmed));
    ASSERT_TRUE(eventually([&] { return service.transport_status().foreign_datagrams == 1; }));
    EXPECT_FALSE(service.position().armed);
    ASSERT_TRUE(service.stop());
}

TEST_F(UdpLinkTest, TwoStartsInARowLeaveOneLinkThreadOnTheSamePort) {
    start(udp_config(port_));
    start(udp_config(port_));  // binds the port the first link held: that one is gone
    // Had the first link still held the port, the second bind would have failed and left its error
    // here.
    EXPECT_EQ(service_.transport_status().last_error, std::nullopt);
    EXPECT_EQ(threads_named("telem-link"), 1);
    fc_.send_to(port_, fc_heartbeat());
    ASSERT_TRUE(eventually([&] { return service_.fc_link_state().seen_heartbeat; }));
    ASSERT_TRUE(service_.stop());
    // Checked without polling: the thread must already be gone when stop() returns.
    EXPECT_EQ(threads_named("telem-link"), 0);
    EXPECT_FALSE(service_.transport_status().open);
}

// The 51 bytes are one severity byte, left at 0, and 50 of text, so the text starts at offset 1
// and may be at most 50 characters long. Shorter texts are followed by zeros.
test::Bytes status_text(const std::string& text) {
    test::Payload payload(51);
    for (std::size_t i = 0; i < text.size(); ++i) payload.put(1 + i, text[i]);
    return test::fc_frame(mavlink::msg_id::kStatusText, payload, {.sys = 7, .comp = 1});
}

TEST_F(UdpLinkTest, ABurstOfDatagramsIsHandledInOrderEachAsOneRead) {
    start(udp_config(port_));
    std::vector<std::string> texts;
    std::uint64_t bytes = 0;
    // Only the controller's datagrams go through here, so bytes is the total the service should
    // report, without the stranger's.
    const auto send = [&](const test::Bytes& datagram) {
        fc_.send_to(port_, datagram);
        bytes += datagram.size();
    };
    for (int i = 0; i < 40; ++i) {
        texts.push_back("single " + std::to_string(i));
        send(status_text(texts.back()));
        if (i == 20) stranger_.send_to(port_, status_text("stranger"));
    }
    // One datagram larger than two chunks: frames cross the chunk boundaries.
    test::Bytes large;
    for (int i = 0; large.size() < 5000; ++i) {
        texts.push_back("packed " + std::to_string(i));
        large = large + status_text(texts.back());
    }
    send(large);
    ASSERT_TRUE(eventually([&] { return service_.cells().frames_parsed_ok == texts.size(); }));
    EXPECT_EQ(foreign(), 1u);
    // Equal totals show that no datagram was cut or read twice, and that the stranger's one in the
    // middle of the burst was left out.
    EXPECT_EQ(service_.cells().rx_bytes.total(), bytes);
    EXPECT_EQ(service_.cells().frames_crc_failed, 0u);
    const auto log = service_.cells().status_texts.get();
    ASSERT_EQ(log.size(), 200u);
    // The service keeps the newest 200 texts, and kept is the number of older ones it let go. With
    // 250 sent it would be 50, so log[0] must equal texts[50].
    const auto kept = texts.size() - log.size();
    for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].text, texts[kept + i]) << i;
}

TEST_F(UdpLinkTest, APortInUseIsReportedAndRetried) {
    test::ManualClock clock;
    TelemetryService service(clock);
    test::UdpPeer holder;
    test::LogCapture log("brix_server::services::telemetry");
    ASSERT_TRUE(service.start(udp_config(holder.port()), {}));
    const auto error = "bind udp 0.0.0.0:" + std::to_string(holder.port()) + ": Address already in use";
    // A waiter on the clock means that the link thread has failed to bind and entered its retry
    // pause, so the status can be read below without polling.
    ASSERT_TRUE(clock.await_waiters(1));
    EXPECT_EQ(service.transport_status().last_error, error);
    EXPECT_FALSE(service.transport_status().open);
    EXPECT_EQ(log.count("Failed to open MAVLink transport: " + error + " (retrying every 5 s)"), 1u);
    ASSERT_TRUE(service.stop());  // cuts the 5 s pause short
}

}  // namespace
}  // namespace brix::telemetry
