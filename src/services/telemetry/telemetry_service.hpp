// The telemetry service: the flight-controller link and the forwarding to ground stations.
// One instance for the process, shared by the HTTP workers and the telemetry threads; every
// method may be called from any thread. mutex_ guards the running link description.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/telemetry/mavlink_transport.hpp"
#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

class TelemetryService {
public:
    // Stops a running link, then starts the one the configuration describes with forwarding to
    // the enabled endpoints. A bad configuration leaves the service stopped.
    std::expected<void, std::string> start(const TelemetryConfig& config, std::vector<TelemetryEndpoint> endpoints);

    // Stops the link and the forwarding; success in every case.
    std::expected<void, std::string> stop();

    bool running() const;

private:
    struct Running {
        MavlinkTransport transport;
        std::vector<TelemetryEndpoint> endpoints;
    };

    mutable std::mutex mutex_;  // guards running_
    std::optional<Running> running_;
};

}  // namespace brix::telemetry
