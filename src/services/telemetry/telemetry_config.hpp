// The stored telemetry settings as the telemetry service consumes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brix {

// The one row of telemetry_config.
struct TelemetryConfig {
    bool enabled = false;
    std::string connection_type;
    std::string serial_port;
    std::int32_t baud_rate = 0;
    std::string protocol;
    std::int32_t udp_bind_port = 0;
    std::optional<std::string> udp_peer_host;
    std::optional<std::int32_t> udp_peer_port;
};

// One row of telemetry_endpoints: a ground station the MAVLink stream is forwarded to.
struct TelemetryEndpoint {
    std::string id;
    std::string name;
    std::string host;
    std::int32_t port = 0;
    std::string protocol;
    bool enabled = false;
};

}  // namespace brix
