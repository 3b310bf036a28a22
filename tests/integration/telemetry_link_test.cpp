// The real binary's link to a simulated flight controller: over UDP on loopback, and over a
// serial port that is a pseudo-terminal under the sysroot's /dev. The link is started by the
// boot auto-start from the stored configuration.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "db/database.hpp"
#include "process/run_with_timeout.hpp"
#include "support/fc_frames.hpp"
#include "support/pty_port.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "support/udp_peer.hpp"

namespace brix {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs the server against a simulated flight controller and judges the link from two sides: the
// frames the peer receives and the lines in the server's log. A test first stores the link with
// store_link and only then calls run, because the configuration is read at boot. From there logged
// keeps the steps in order by waiting for the line that proves the previous step took effect. The
// temporary directory holds the database, the sysroot and the log, so everything a test leaves
// behind goes away with it.
class TelemetryLinkTest : public testing::Test {
protected:
    // The assignments are pasted into the SQL as they stand, so strings need their own quotes. The
    // row with id 1 has to exist already, and the connection is closed again before the server
    // opens the file.
    void store_link(const std::string& assignments) {
        auto database = test::open_migrated_database(data_ / "zub.db");
        database->lock()->exec("UPDATE telemetry_config SET enabled = 1, " + assignments + " WHERE id = 1");
    }
    // Expects store_link to have run. It returns a reference, so a failed start is only recorded
    // here, as ASSERT_TRUE needs a void function.
    test::ServerProcess& run() {
        server_.emplace(
            std::vector<std::string>{"ZUB_DATA_DIR=" + data_.path().string(), "ZUB_SYSROOT=" + sysroot().string(),
                                     "ZUB_JWT_SECRET=" + std::string(40, 'k'), "ZUB_LOG=info", "ZUB_OTA_ENABLED=0",
                                     "ZUB_BACKUP_AUTO_ENABLED=0"},
            data_ / "stderr.log");
        EXPECT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
        return *server_;
    }
    std::filesystem::path sysroot() const { return data_ / "root"; }
    // Needs run to have been called. It searches the whole log from its beginning every 20 ms, so
    // a line from an earlier step matches too; wait for text that only the awaited step can write.
    bool logged(std::string_view text, seconds deadline = seconds(10)) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            if (server_->stderr_text().contains(text)) return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }

    // Declared before server_, so it is destroyed after it and the server never loses its files
    // while running.
    test::TempDir data_;
    std::optional<test::ServerProcess> server_;
};

TEST_F(TelemetryLinkTest, UdpFlightControllerIsAskedForItsVersionAndStrangersAreIgnored) {
    const auto port = test::free_udp_port();
    store_link("connection_type = 'udp', udp_bind_port = " + std::to_string(port));
    auto& server = run();
    ASSERT_TRUE(logged("Starting telemetry on udp://0.0.0.0:" + std::to_string(port)));
    test::UdpPeer fc, stranger;

    // The link may still be opening: repeat the heartbeat as a flight controller does.
    std::optional<telemetry::mavlink::MavlinkFrame> request;
    // Up to ten beats with a wait of one second each; the first request ends the loop, so a link
    // that opens fast costs almost nothing.
    for (int beat = 0; beat < 10 && !request; ++beat) {
        fc.send_to(port, test::heartbeat(2, 3, 0, 5, {.sys = 7, .comp = 1}));
        request = fc.wait_frame(test::is_version_request, milliseconds(1000));
    }
    ASSERT_TRUE(request) << server.stderr_text();
    // A COMMAND_LONG payload begins with seven 4-byte floats, 28 bytes, then the 2-byte command,
    // so byte 30 is the target system. It must be the 7 that the heartbeat announced.
    EXPECT_EQ(request->payload[30], 7);

    // A second sender is refused; the next request still goes to the flight controller alone.
    stranger.send_to(port, test::heartbeat(2, 3, test::kArmed, 5, {.sys = 7, .comp = 1}));
    ASSERT_TRUE(logged("MAVLink UDP: ignored a datagram from 127.0.0.1:" + std::to_string(stranger.port())));
    ASSERT_TRUE(fc.wait_frame(test::is_version_request, seconds(10)));  // 5 s after the first
    // The predicate accepts every frame, so anything at all sent to the stranger within 200 ms
    // fails the test.
    EXPECT_FALSE(stranger.wait_frame([](const auto&) { return true; }, milliseconds(200)));

    fc.send_to(port, test::autopilot_version(4, 5, 1, {.sys = 7, .comp = 1}));
    ASSERT_TRUE(logged("FC AUTOPILOT_VERSION: 4.5.1 (autopilot=3)"));

    // The log is read after the process has ended, otherwise the two closing lines might not be
    // there yet.
    EXPECT_EQ(server.stop(SIGTERM), 0);
    const auto log = server.stderr_text();
    EXPECT_TRUE(log.contains("Telemetry thread stopped")) << log;
    EXPECT_TRUE(log.contains("Telemetry service stopped")) << log;
}

// The server's own ICE check, aimed by an offer at the MAVLink port, reaches the link first.
TEST_F(TelemetryLinkTest, AStrayDatagramBeforeTheFlightControllerDoesNotTakeTheLink) {
    const auto port = test::free_udp_port();
    store_link("connection_type = 'udp', udp_bind_port = " + std::to_string(port));
    auto& server = run();
    ASSERT_TRUE(logged("Starting telemetry on udp://0.0.0.0:" + std::to_string(port)));
    test::UdpPeer fc, stray;
    // Includes the port of this very socket, so a refusal of some other sender cannot satisfy the
    // wait.
    const auto refused = "MAVLink UDP: ignored a datagram from 127.0.0.1:" + std::to_string(stray.port());
    // The link may still be opening: repeat the check as ICE does.
    bool ignored = false;
    for (int check = 0; check < 10 && !ignored; ++check) {
        stray.send_to(port, test::stun_binding_request());
        ignored = logged(refused, seconds(1));
    }
    ASSERT_TRUE(ignored) << server.stderr_text();

    // One heartbeat is enough here: the refusal logged above already proves that the link is open
    // and reading.
    fc.send_to(port, test::heartbeat(2, 3, 0, 5, {.sys = 7, .comp = 1}));
    const auto request = fc.wait_frame(test::is_version_request);
    ASSERT_TRUE(request) << server.stderr_text();
    EXPECT_EQ(request->payload[30], 7);
    fc.send_to(port, test::autopilot_version(4, 5, 1, {.sys = 7, .comp = 1}));
    ASSERT_TRUE(logged("FC AUTOPILOT_VERSION: 4.5.1 (autopilot=3)"));
    // The stray sender got no answer either, neither before nor after the link found its flight
    // controller.
    EXPECT_FALSE(stray.wait_frame([](const auto&) { return true; }, milliseconds(200)));
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST_F(TelemetryLinkTest, SerialLinkIsReopenedAfterSilenceAndAfterReadErrors) {
    test::PtyPort fc;
    // The link must exist under the sysroot before the server starts, because the boot opens the
    // device by this name.
    fc.link_as(sysroot(), "/dev/ttyACM0");
    store_link("connection_type = 'serial', serial_port = '/dev/ttyACM0', baud_rate = 115200");
    auto& server = run();
    ASSERT_TRUE(logged("Starting telemetry on serial /dev/ttyACM0 @ 115200 baud"));
    std::optional<telemetry::mavlink::MavlinkFrame> request;
    for (int beat = 0; beat < 10 && !request; ++beat) {
        fc.write(test::heartbeat(2, 3, 0, 5));
        request = fc.wait_frame(test::is_version_request, milliseconds(1000));
    }
    ASSERT_TRUE(request) << server.stderr_text();

    // Quiet from now on: the watchdog reopens the same device after 16 s.
    ASSERT_TRUE(logged("MAVLink transport silent for 16s, forcing reopen", seconds(30))) << server.stderr_text();
    ASSERT_TRUE(logged("MAVLink transport reopened after staleness watchdog"));

    // Unplugged, and back under the same name.
    test::PtyPort replugged;
    // The new terminal takes over the name before the old one is closed. By the time reads fail, a
    // reopen of /dev/ttyACM0 therefore already finds the replacement.
    replugged.link_as(sysroot(), "/dev/ttyACM0");
    fc.close_master();
    ASSERT_TRUE(logged("Too many transport errors, attempting to reopen")) << server.stderr_text();
    ASSERT_TRUE(logged("MAVLink transport reopened successfully"));
    // Written to the new terminal only, so the 4.6.0 line shows that the server is reading from
    // the replacement and not just that a reopen was logged.
    replugged.write(test::autopilot_version(4, 6, 0));
    ASSERT_TRUE(logged("FC AUTOPILOT_VERSION: 4.6.0 (autopilot=3)"));
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

// node-mavlink plays the flight controller: both directions are checked against an
// implementation no one here wrote.
TEST_F(TelemetryLinkTest, NodeMavlinkFlightControllerIsAskedAndAnswers) {
    const std::filesystem::path peer = std::filesystem::path(BRIX_PEERS_DIR) / "mavlink";
    // Without the package the test is skipped rather than failed, and GTEST_SKIP leaves the test
    // body at once.
    if (!std::filesystem::exists(peer / "node_modules/node-mavlink/package.json")) {
        GTEST_SKIP() << "node-mavlink is not installed (scripts/install-deps installs it)";
    }
    const auto port = test::free_udp_port();
    store_link("connection_type = 'udp', udp_bind_port = " + std::to_string(port));
    auto& server = run();
    services::Command peer_command;
    peer_command.program = "node";
    // The script gets the server's UDP port and plays its part alone; its exit status and its
    // output are the evidence afterwards.
    peer_command.args = {(peer / "flight_controller.js").string(), std::to_string(port)};
    const auto ran = services::run_with_timeout(peer_command, seconds(30));
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->status.code, 0) << ran->stdout_bytes << ran->stderr_bytes;
    // The target system 7 is the id the script announces, so the server must have taken it from
    // the parsed heartbeat. The event is matched as exact text, which makes the field order count.
    EXPECT_TRUE(ran->stdout_bytes.contains(
        R"({"event":"command_long","sys":255,"comp":190,"command":520,"param1":1,"target_system":7,"target_component":0})"))
        << ran->stdout_bytes;
    // A checksum failure reported by the script would mean that the two sides disagree on how a
    // frame is encoded.
    EXPECT_FALSE(ran->stdout_bytes.contains("crc_error")) << ran->stdout_bytes;
    ASSERT_TRUE(logged("FC AUTOPILOT_VERSION: 4.5.1 (autopilot=3)")) << server.stderr_text();
}

// node-mavlink plays a ground station behind a stored UDP endpoint: it parses the flight
// controller's forwarded heartbeats, and the command it answers with reaches the flight controller.
TEST_F(TelemetryLinkTest, NodeMavlinkGroundStationHearsTheFlightControllerAndIsHeard) {
    const std::filesystem::path peer = std::filesystem::path(BRIX_PEERS_DIR) / "mavlink";
    if (!std::filesystem::exists(peer / "node_modules/node-mavlink/package.json")) {
        GTEST_SKIP() << "node-mavlink is not installed (scripts/install-deps installs it)";
    }
    const auto port = test::free_udp_port();
    const auto station_port = test::free_udp_port();
    store_link("connection_type = 'udp', udp_bind_port = " + std::to_string(port));
    // The endpoint has to be stored before run. The database object is a temporary that lives to
    // the end of the whole statement, so the lock stays valid while the insert runs.
    test::open_migrated_database(data_ / "zub.db")
        ->lock()
        ->exec(fmt::format("INSERT INTO telemetry_endpoints (id, name, host, port, protocol, enabled) "
                           "VALUES ('gcs', 'node gcs', '127.0.0.1', {}, 'udp', 1)",
                           station_port));
    auto& server = run();
    test::UdpPeer fc;
    // Sends a heartbeat about every 100 ms, each with the next mode number, for as long as the
    // station script runs. It is declared after fc, so on an early exit it is stopped and joined
    // before the socket it uses goes away.
    std::jthread beats([&](std::stop_token stop) {
        for (std::uint32_t mode = 1; !stop.stop_requested(); ++mode) {
            fc.send_to(port, test::heartbeat(2, 3, 0, mode));
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    services::Command station;
    station.program = "node";
    station.args = {(peer / "ground_station.js").string(), std::to_string(station_port)};
    const auto ran = services::run_with_timeout(station, seconds(30));
    beats.request_stop();
    // Once the thread has ended, fc belongs to this thread alone and can be read below.
    beats.join();
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->status.code, 0) << ran->stdout_bytes << ran->stderr_bytes << server.stderr_text();
    // The match stops before the mode value, since it depends on timing which of the numbered
    // heartbeats the station hears first.
    EXPECT_TRUE(ran->stdout_bytes.contains(R"({"event":"heartbeat","sys":1,"custom_mode":)")) << ran->stdout_bytes;
    EXPECT_FALSE(ran->stdout_bytes.contains("crc_error")) << ran->stdout_bytes;

    // The command id sits at byte 28, after the seven float parameters, and is copied out because
    // the payload need not be aligned for a 16-bit read. System 254 marks the station's command;
    // the server's own requests come from 255.
    const auto command = fc.wait_frame([](const auto& frame) {
        std::uint16_t id = 0;
        std::memcpy(&id, frame.payload.data() + 28, sizeof id);
        return frame.msg_id == 76 && frame.sys_id == 254 && id == 512;
    });
    EXPECT_TRUE(command) << server.stderr_text();
}

}  // namespace
}  // namespace brix
