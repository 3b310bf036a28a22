// What one start of the telemetry service sets up to forward the flight controller's stream to
// the enabled ground-station endpoints: a sink per endpoint for the link thread, a writer thread
// per TCP endpoint, and one resolver thread when any UDP endpoint is given by host name. Every
// enabled endpoint gets fresh counters, whether or not it could be set up.
//
// The threads end when `running` is false and the sinks are gone (the link thread drops them
// as it ends), or at their stop request; the service joins them after the link thread.
#pragma once

#include <atomic>
#include <span>
#include <vector>

#include "clock/clock.hpp"
#include "platform/worker_thread.hpp"
#include "services/telemetry/endpoints/endpoint_sink.hpp"
#include "services/telemetry/endpoints/endpoint_status.hpp"
#include "services/telemetry/link/mavlink_tx_queue.hpp"
#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

struct EndpointForwarders {
    EndpointSinks sinks;  // in the endpoints' order
    std::vector<platform::WorkerThread> threads;
};

// Called with `running` already set. An endpoint that cannot be set up (a TCP host that is no
// address, a socket the system refuses, a protocol other than "udp" or "tcp") is skipped with
// its counters at zero.
EndpointForwarders open_endpoint_forwarders(std::span<const TelemetryEndpoint> endpoints, EndpointStatusMap& statuses,
                                            const std::atomic<bool>& running, MavlinkTxQueue& tx_queue,
                                            const Clock& clock);

}  // namespace brix::telemetry
