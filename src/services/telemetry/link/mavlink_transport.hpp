// The link to the flight controller that a telemetry configuration describes: chosen once per
// start, then opened (and reopened) by the link thread. A plain value; no thread rules.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

struct SerialTransport {
    std::string path;
    std::uint32_t baud = 0;
};

struct UdpTransport {
    std::uint16_t bind_port = 0;
    // The fixed peer; none means the link answers whoever sends first.
    std::optional<sockaddr_storage> peer;
};

// A TCP client link, for a flight controller (or simulator) that listens on a socket. The host
// is resolved when the link is opened, so a reconnect follows a name that moved.
struct TcpTransport {
    std::string host;
    std::uint16_t port = 0;
};

struct MavlinkTransport {
    std::variant<SerialTransport, UdpTransport, TcpTransport> link;

    // connection_type exactly "udp" selects UDP (a fixed peer is resolved here), exactly "tcp" a
    // TCP client to the host:port held in serial_port, anything else serial. Fails with a text
    // naming the value out of range.
    static std::expected<MavlinkTransport, std::string> from_config(const TelemetryConfig& config);

    // The line logged when telemetry starts on this link.
    std::string describe() const;
};

}  // namespace brix::telemetry
