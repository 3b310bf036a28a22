// What the telemetry service sets up to forward the flight controller's stream to enabled
// ground-station endpoints (at a start, or when one joins the running link): a sink per endpoint
// for the link thread, a writer thread per TCP endpoint, and one resolver thread when any UDP
// endpoint is given by host name.
//
// The threads end when `running` is false and the sinks are gone or closed, or at their stop
// request; the service joins them after the link thread, or when their endpoint leaves.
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

// Called with `running` already set; `statuses` holds the counters of the enabled endpoints, in
// their order. An endpoint that cannot be set up (a TCP host that is no address, a socket the
// system refuses, a protocol other than "udp" or "tcp") is skipped with its counters at zero.
EndpointForwarders open_endpoint_forwarders(std::span<const TelemetryEndpoint> endpoints,
                                            std::span<const std::shared_ptr<EndpointStatus>> statuses,
                                            const std::atomic<bool>& running, MavlinkTxQueue& tx_queue,
                                            const Clock& clock);

}  // namespace brix::telemetry
