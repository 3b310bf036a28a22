// The link thread over a serial port: a pseudo-terminal whose slave side sits under a sysroot's
// /dev, with a simulated flight controller on the master side.
#include "services/telemetry/link/serial_port.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>

#include "services/telemetry/telemetry_service.hpp"
#include "support/eventually.hpp"
#include "support/fake_serial_ports.hpp"
#include "support/fc_frames.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/pty_port.hpp"
#include "support/temp_dir.hpp"
#include "support/udp_peer.hpp"

namespace brix::telemetry {
namespace {

using std::chrono::seconds;
using test::eventually;

TelemetryConfig serial_config(std::string path, std::int32_t baud = 57600) {
    TelemetryConfig config;
    config.connection_type = "serial";
    config.serial_port = std::move(path);
    config.baud_rate = baud;
    return config;
}

test::Bytes fc_heartbeat() {
    return test::heartbeat(2, 3, 0, 5);
}

bool line_is(const std::string& line, std::string_view text) {
    return line.ends_with(text);
}

class SerialLinkTest : public testing::Test {
protected:
    TelemetryService& service(const Clock& clock = system_clock()) {
        service_.emplace(clock, SerialSystem{paths_, ports_});
        return *service_;
    }
    void start(TelemetryService& telemetry, const std::string& path = "/dev/ttyACM0") {
        ASSERT_TRUE(telemetry.start(serial_config(path), {}));
    }

    test::TempDir sysroot_;
    Paths paths_{sysroot_.path()};
    std::shared_ptr<test::FakeSerialPorts> ports_ = std::make_shared<test::FakeSerialPorts>();
    test::PtyPort fc_;
    test::LogCapture log_{"brix_server::services::telemetry"};
    test::ManualClock manual_clock_;
    std::optional<TelemetryService> service_;  // last: stopped before the port goes
};

TEST_F(SerialLinkTest, ThePortIsRawExclusiveAndCarriesBothDirections) {
    fc_.link_as(sysroot_.path(), "/dev/ttyACM0");
    auto& telemetry = service();
    start(telemetry);
    ASSERT_TRUE(eventually([&] { return telemetry.transport_status().open; }));

    termios tty{};
    ASSERT_EQ(::tcgetattr(fc_.master(), &tty), 0);
    EXPECT_EQ(tty.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tty.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tty.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(tty.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(tty.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(::cfgetospeed(&tty), static_cast<speed_t>(B57600));

    const auto second = open_serial(paths_, "/dev/ttyACM0", 57600);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "/dev/ttyACM0: port is in use");

    fc_.write(fc_heartbeat());
    const auto request = fc_.wait_frame(test::is_version_request);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload[30], 1);
    EXPECT_TRUE(telemetry.fc_link_state().seen_heartbeat);
}

TEST_F(SerialLinkTest, AHungUpDeviceIsReopenedAfterTenReadErrors) {
    fc_.link_as(sysroot_.path(), "/dev/ttyACM0");
    auto& telemetry = service();
    start(telemetry);
    ASSERT_TRUE(eventually([&] { return telemetry.transport_status().open; }));
    fc_.write(fc_heartbeat());
    ASSERT_TRUE(eventually([&] { return telemetry.fc_link_state().seen_heartbeat; }));

    // The adapter comes back as another device behind the same name.
    test::PtyPort replugged;
    replugged.link_as(sysroot_.path(), "/dev/ttyACM0");
    fc_.close_master();
    ASSERT_TRUE(
        log_.wait_for([](const auto& line) { return line_is(line, "MAVLink transport reopened successfully"); }));
    EXPECT_EQ(telemetry.cells().transport_reopen_count, 1u);
    EXPECT_TRUE(telemetry.transport_status().open);
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(log_.count("MAVLink transport read error (" + std::to_string(n) + "x): device hung up"), 1u) << n;
    }
    EXPECT_EQ(log_.count("Too many transport errors, attempting to reopen"), 1u);

    replugged.write(test::autopilot_version(4, 3, 2));
    ASSERT_TRUE(eventually([&] { return telemetry.fc_link_state().fw_major == 4; }));
}

TEST_F(SerialLinkTest, SixteenSecondsOfSilenceReopenTheSamePort) {
    fc_.link_as(sysroot_.path(), "/dev/ttyACM0");
    auto& clock = manual_clock_;
    auto& telemetry = service(clock);
    start(telemetry);
    ASSERT_TRUE(eventually([&] { return telemetry.transport_status().open; }));
    fc_.write(fc_heartbeat());
    ASSERT_TRUE(eventually([&] { return telemetry.fc_link_state().seen_heartbeat; }));

    clock.advance(seconds(15));
    fc_.write(fc_heartbeat());  // heard within the limit: nothing happens
    ASSERT_TRUE(eventually([&] { return telemetry.cells().message_counts.snapshot()[0].second == 2; }));
    clock.advance(seconds(16));
    // Reopening the same device works only because the old descriptor is closed first.
    ASSERT_TRUE(log_.wait_for(
        [](const auto& line) { return line_is(line, "MAVLink transport reopened after staleness watchdog"); }));
    EXPECT_EQ(log_.count("MAVLink transport silent for 16s, forcing reopen"), 1u);
    EXPECT_EQ(log_.count("Stale-watchdog reopen failed"), 0u);
    EXPECT_EQ(telemetry.cells().transport_reopen_count, 0u);
    fc_.write(test::autopilot_version(1, 2, 3));
    ASSERT_TRUE(eventually([&] { return telemetry.fc_link_state().fw_major == 1; }));
}

TEST_F(SerialLinkTest, AMissingDeviceWarnsOnceAMinuteUntilItIsPluggedIn) {
    auto& clock = manual_clock_;
    auto& telemetry = service(clock);
    start(telemetry);
    const std::string failed = "Failed to open MAVLink transport: /dev/ttyACM0: No such file or directory";
    // Attempts 5 s apart: the first warns, the next eleven (55 s) are held back, the thirteenth
    // (60 s after the first) warns with their count, the fourteenth is held back again.
    const auto attempts = [&] { return log_.count("Failed to open MAVLink transport"); };
    for (std::size_t attempt = 1; attempt <= 13; ++attempt) {
        ASSERT_TRUE(eventually([&] { return attempts() == attempt; })) << attempt;
        ASSERT_TRUE(clock.await_waiters(1));
        clock.advance(seconds(5));
    }
    ASSERT_TRUE(eventually([&] { return attempts() == 14; }));
    EXPECT_EQ(log_.count(failed + " (retrying every 5 s)"), 1u);
    EXPECT_EQ(log_.count(failed + " (retry suppressed)"), 12u);
    EXPECT_EQ(log_.count(failed + " (retrying every 5 s; 11 retries suppressed)"), 1u);
    EXPECT_EQ(telemetry.transport_status().last_error, "/dev/ttyACM0: No such file or directory");
    EXPECT_FALSE(telemetry.transport_status().open);

    fc_.link_as(sysroot_.path(), "/dev/ttyACM0");
    clock.advance(seconds(5));
    ASSERT_TRUE(log_.wait_for([](const auto& line) { return line_is(line, "MAVLink transport opened after retry"); }));
    ASSERT_TRUE(eventually([&] { return telemetry.transport_status().open; }));
}

// Listing every tty costs thousands of system calls; a link retrying every 5 s lists them
// again only when udev reports a tty added or removed, or a minute after the last listing.
TEST_F(SerialLinkTest, AMissingAdapterIsListedAgainOnlyOnUdevNewsOrAfterAMinute) {
    auto& clock = manual_clock_;
    auto& telemetry = service(clock);
    start(telemetry);
    const auto attempts = [&] { return log_.count("Failed to open MAVLink transport"); };
    const auto attempt_after = [&](std::size_t attempt, auto between) {
        ASSERT_TRUE(clock.await_waiters(1));
        between();
        clock.advance(seconds(5));
        ASSERT_TRUE(eventually([&] { return attempts() == attempt; })) << attempt;
    };
    ASSERT_TRUE(eventually([&] { return attempts() == 1; }));
    EXPECT_EQ(ports_->listings(), 1);
    // 5 s to 55 s: the listing of the first attempt serves.
    for (std::size_t attempt = 2; attempt <= 12; ++attempt) attempt_after(attempt, [] {});
    EXPECT_EQ(ports_->listings(), 1);
    attempt_after(13, [] {});  // 60 s
    EXPECT_EQ(ports_->listings(), 2);
    attempt_after(14, [] {});
    EXPECT_EQ(ports_->listings(), 2);
    attempt_after(15, [&] { ports_->report_change(); });
    EXPECT_EQ(ports_->listings(), 3);
    attempt_after(16, [] {});
    EXPECT_EQ(ports_->listings(), 3);

    // Linked, the thread polls the monitor and takes its news as it comes.
    fc_.link_as(sysroot_.path(), "/dev/ttyACM0");
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(seconds(5));
    ASSERT_TRUE(eventually([&] { return telemetry.transport_status().open; }));
    ports_->report_change();
    EXPECT_TRUE(eventually([&] { return ports_->change_taken(); }));
}

TEST_F(SerialLinkTest, AMissingUsbAdapterIsLookedForUnderItsStableNames) {
    constexpr std::string_view kById = "/dev/serial/by-id/usb-ArduPilot_fmuv3-if00";
    struct Case {
        const char* configured;
        const char* present;  // a USB node that is there, with a by-id link to it; or none
        bool replaced;
    };
    const Case cases[] = {
        {"/dev/ttyACM0", "ttyACM3", true},
        {"/dev/ttyUSB1", "ttyUSB0", true},
        {"/dev/ttyAMA0", "ttyACM3", false},  // a board UART is never replaced
        {"/dev/ttyUSB1", nullptr, false},    // nothing to take
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        const test::TempDir root;
        const Paths paths(root.path());
        if (c.present) {
            // A plain file stands in for the node (a pseudo-terminal opens only under /dev/pts):
            // the open gets as far as the terminal settings, which shows which path it took.
            std::filesystem::create_directories(root / "dev");
            std::ofstream(root / "dev" / c.present).put('\n');
            test::make_device_link(root.path(), kById, std::string("../../") + c.present);
        }
        test::LogCapture log("brix_server::services::telemetry");
        SerialPortSearch search({paths, ports_}, system_clock());
        const auto link = open_transport(MavlinkTransport{SerialTransport{c.configured, 115200}}, search);
        ASSERT_FALSE(link);
        if (c.replaced) {
            EXPECT_EQ(link.error().text, std::string(kById) + ": Inappropriate ioctl for device");
            EXPECT_EQ(log.messages(),
                      (std::vector<std::string>{fmt::format(
                          "Configured MAVLink serial port {} is missing; trying {} instead", c.configured, kById)}));
        } else {
            EXPECT_EQ(link.error().text, std::string(c.configured) + ": No such file or directory");
            EXPECT_TRUE(log.messages().empty());
        }
    }
}

}  // namespace
}  // namespace brix::telemetry
