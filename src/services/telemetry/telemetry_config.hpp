// The stored telemetry settings as the telemetry service consumes them: the one link
// configuration and the ground-station endpoints the stream is forwarded to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brix::telemetry {

// The one row of telemetry_config, fields in the order they are read.
struct TelemetryConfig {
    bool enabled = false;  // start at boot; start itself does not look at it
    std::string connection_type;
    std::string serial_port;  // a device path, or host:port for "tcp"
    std::int32_t baud_rate = 0;
    std::string protocol;
    std::int32_t udp_bind_port = 0;
    std::optional<std::string> udp_peer_host;
    std::optional<std::int32_t> udp_peer_port;
};

// One row of telemetry_endpoints.
struct TelemetryEndpoint {
    std::string id;  // keys the endpoint's live counters
    std::string name;
    std::string host;
    std::int32_t port = 0;
    std::string protocol;  // "udp" or "tcp"
    bool enabled = false;  // only enabled endpoints are started
};

}  // namespace brix::telemetry
