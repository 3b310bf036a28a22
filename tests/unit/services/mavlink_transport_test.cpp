#include "services/telemetry/mavlink_transport.hpp"

#include <gtest/gtest.h>

namespace brix::telemetry {
namespace {

TelemetryConfig udp(std::int32_t bind, std::optional<std::string> host, std::optional<std::int32_t> port) {
    TelemetryConfig c;
    c.connection_type = "udp";
    c.udp_bind_port = bind;
    c.udp_peer_host = std::move(host);
    c.udp_peer_port = port;
    return c;
}

TEST(MavlinkTransport, ChoosesTheLinkAndDescribesIt) {
    struct Case {
        TelemetryConfig config;
        std::string result;  // the description, or the error text
    };
    TelemetryConfig serial;
    serial.connection_type = "UDP";  // only the exact lower-case word selects UDP
    serial.serial_port = "/dev/ttyAMA0";
    serial.baud_rate = 921600;
    const Case cases[] = {
        {serial, "Starting telemetry on serial /dev/ttyAMA0 @ 921600 baud"},
        {udp(14560, "", 14550), "Starting telemetry on udp://0.0.0.0:14560 (peer: learn-on-first-packet)"},
        {udp(14560, "127.0.0.1", std::nullopt), "Starting telemetry on udp://0.0.0.0:14560 (peer: learn-on-first-packet)"},
        {udp(0, "127.0.0.1", 14550), "Starting telemetry on udp://0.0.0.0:0 (peer: 127.0.0.1:14550)"},
        {udp(14560, "::1", 14550), "Starting telemetry on udp://0.0.0.0:14560 (peer: [::1]:14550)"},
        {udp(70000, std::nullopt, std::nullopt), "udp_bind_port 70000 out of range"},
        {udp(-1, std::nullopt, std::nullopt), "udp_bind_port -1 out of range"},
        {udp(14560, "127.0.0.1", 65536), "udp_peer_port 65536 out of range"},
    };
    for (const auto& c : cases) {
        auto transport = MavlinkTransport::from_config(c.config);
        EXPECT_EQ(transport ? transport->describe() : transport.error(), c.result);
    }
}

}  // namespace
}  // namespace brix::telemetry
