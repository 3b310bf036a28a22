/*
 * Checks how MavlinkTransport::from_config picks serial, UDP or TCP from a configuration and what
 * it reports. No link is opened: a good configuration is judged by the text of describe(), a bad
 * one by the error text, and both stand in the same column of the table. parse_port, which reads a
 * port from text, has a table of its own.
 */
#include "services/telemetry/link/mavlink_transport.hpp"

#include <gtest/gtest.h>

#include "services/telemetry/link/host_port.hpp"

namespace brix::telemetry {
namespace {

// The peer host and port are separately optional, so that rows can leave out either one.
TelemetryConfig udp(std::int32_t bind, std::optional<std::string> host, std::optional<std::int32_t> port) {
    TelemetryConfig c;
    c.connection_type = "udp";
    c.udp_bind_port = bind;
    c.udp_peer_host = std::move(host);
    c.udp_peer_port = port;
    return c;
}

// Serves both serial and TCP rows, because TCP takes its host:port from serial_port. The invalid
// UDP port shows that its range check does not run for these types.
TelemetryConfig link(std::string type, std::string serial_port, std::int32_t baud = 57600) {
    TelemetryConfig c;
    c.connection_type = std::move(type);
    c.serial_port = std::move(serial_port);
    c.baud_rate = baud;
    c.udp_bind_port = 70000;  // never looked at outside UDP
    return c;
}

TEST(MavlinkTransport, ChoosesTheLinkAndDescribesIt) {
    struct Case {
        TelemetryConfig config;
        std::string result;  // the description, or the error text
    };
    // A UDP peer needs a non-empty host and a port; otherwise it is learned from the first packet.
    // Port 0 passes for UDP but not for TCP. TCP splits at the last colon, so fe80::1:5760 is host
    // fe80::1 and port 5760. A missing colon or host is reported as not host:port, and an
    // unreadable port as out of range.
    const Case cases[] = {
        {link("serial", "/dev/ttyAMA0", 921600), "Starting telemetry on serial /dev/ttyAMA0 @ 921600 baud"},
        // Only the exact lower-case words select UDP and TCP.
        {link("UDP", "/dev/ttyACM0"), "Starting telemetry on serial /dev/ttyACM0 @ 57600 baud"},
        {link("TCP", "127.0.0.1:5760"), "Starting telemetry on serial 127.0.0.1:5760 @ 57600 baud"},
        {link("", "/dev/ttyUSB0"), "Starting telemetry on serial /dev/ttyUSB0 @ 57600 baud"},

        {udp(14560, "", 14550), "Starting telemetry on udp://0.0.0.0:14560 (peer: learn-on-first-packet)"},
        {udp(14560, "127.0.0.1", std::nullopt),
         "Starting telemetry on udp://0.0.0.0:14560 (peer: learn-on-first-packet)"},
        {udp(14560, std::nullopt, 14550), "Starting telemetry on udp://0.0.0.0:14560 (peer: learn-on-first-packet)"},
        {udp(0, "127.0.0.1", 14550), "Starting telemetry on udp://0.0.0.0:0 (peer: 127.0.0.1:14550)"},
        {udp(65535, "::1", 0), "Starting telemetry on udp://0.0.0.0:65535 (peer: [::1]:0)"},
        {udp(70000, std::nullopt, std::nullopt), "udp_bind_port 70000 out of range"},
        {udp(-1, "127.0.0.1", 14550), "udp_bind_port -1 out of range"},
        {udp(14560, "127.0.0.1", 65536), "udp_peer_port 65536 out of range"},
        {udp(14560, "127.0.0.1", -1), "udp_peer_port -1 out of range"},

        {link("tcp", "127.0.0.1:5760"), "Starting telemetry on tcp://127.0.0.1:5760"},
        {link("tcp", "fe80::1:5760"), "Starting telemetry on tcp://fe80::1:5760"},
        {link("tcp", "sitl.local:+5760"), "Starting telemetry on tcp://sitl.local:5760"},
        {link("tcp", "sitl:65535"), "Starting telemetry on tcp://sitl:65535"},
        {link("tcp", "/dev/ttyACM0"), "tcp address /dev/ttyACM0 is not host:port"},
        {link("tcp", ":5760"), "tcp address :5760 is not host:port"},
        {link("tcp", "sitl:"), "tcp port in sitl: out of range"},
        {link("tcp", "sitl:0"), "tcp port in sitl:0 out of range"},
        {link("tcp", "sitl:65536"), "tcp port in sitl:65536 out of range"},
        {link("tcp", "sitl:-1"), "tcp port in sitl:-1 out of range"},
        {link("tcp", "sitl: 5760"), "tcp port in sitl: 5760 out of range"},
        {link("tcp", "[::1]:5760x"), "tcp port in [::1]:5760x out of range"},
    };
    for (const auto& c : cases) {
        auto transport = MavlinkTransport::from_config(c.config);
        // Either text goes into the same comparison, so a row that expects an error also fails
        // when a transport is made, and the other way round.
        EXPECT_EQ(transport ? transport->describe() : transport.error(), c.result)
            << c.config.connection_type << " " << c.config.serial_port;
    }
}

TEST(MavlinkTransport, ParsesPortTexts) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    // One leading plus and leading zeros are allowed. The 20-digit number does not even fit 64
    // bits and must be refused, not wrapped into the range.
    const Case cases[] = {{"1", 1},
                          {"+1", 1},
                          {"65535", 65535},
                          {"0005760", 5760},
                          {"0", std::nullopt},
                          {"", std::nullopt},
                          {"+", std::nullopt},
                          {"++1", std::nullopt},
                          {"-1", std::nullopt},
                          {"65536", std::nullopt},
                          {"99999999999999999999", std::nullopt},
                          {"1 ", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace brix::telemetry
