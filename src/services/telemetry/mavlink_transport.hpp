// The link to the flight controller that a telemetry configuration describes.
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

struct MavlinkTransport {
    std::variant<SerialTransport, UdpTransport> link;

    // UDP when connection_type is exactly "udp", serial otherwise; a fixed UDP peer is resolved here.
    static std::expected<MavlinkTransport, std::string> from_config(const TelemetryConfig& config);

    // The line logged when telemetry starts on this link.
    std::string describe() const;
};

}  // namespace brix::telemetry
