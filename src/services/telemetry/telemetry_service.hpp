// The telemetry service: the one shared object through which the rest of the server reaches the
// flight-controller link. It owns the live state (TelemetryCells, which holds the lock order),
// serialises start and stop, and gives the readers their views of the state under its rules:
// GPS freshness and masking, the age of the last data, the transmit queue's entry checks.
//
//   Stopped --start--> Running --stop--> Stopped      (start while Running stops first;
//                                                      a failed start leaves it Stopped)
//
// Threads: every method may be called from any thread. lifecycle_ is held for the whole of start,
// stop and update_endpoints; the accessors never take it (udp_ports_mutex_, taken inside it,
// guards only the list of bound ports). Start chooses the transport, resets the
// live state, sets up the endpoint forwarders (endpoint_forwarders.hpp) and starts one link
// thread (link_thread.hpp) that feeds them through the sink board; stop clears `running`, asks
// the link thread to stop and joins it, which takes at most one poll of the link (100 ms) or the
// connect time limit of a TCP link (3 s), then lets go of the sinks and joins the endpoints'
// threads. While the link runs, update_endpoints makes it follow the stored endpoints at once.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "platform/worker_thread.hpp"
#include "services/telemetry/endpoints/endpoint_forwarders.hpp"
#include "services/telemetry/endpoints/endpoint_sink_board.hpp"
#include "services/telemetry/link/mavlink_link.hpp"
#include "services/telemetry/telemetry_cells.hpp"
#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

class TelemetryService {
public:
    // The clock times every cell; the service keeps the reference. Serial links open their
    // devices under serial.paths and look for a replacement USB adapter among serial.ports.
    explicit TelemetryService(const Clock& clock, SerialSystem serial = {});

    // Stops a running link, chooses the transport the configuration describes, resets the live
    // state for it and starts the link thread; endpoint counters start at zero for the enabled
    // endpoints. A configuration out of range, or a thread the system refuses, fails with its
    // text and leaves the service stopped. A link that does not open is no failure of start:
    // the link thread keeps trying and reports through transport_status().
    std::expected<void, std::string> start(const TelemetryConfig& config, std::vector<TelemetryEndpoint> endpoints);
    // Succeeds whether or not anything ran.
    std::expected<void, std::string> stop();
    // The stored endpoints after a change: while the link runs, an endpoint deleted or disabled
    // gets nothing more and its replies no longer reach the flight controller, one added or
    // enabled is forwarded to, and the others go on with their counters. Stopped, nothing to do.
    void update_endpoints(const std::vector<TelemetryEndpoint>& endpoints);
    bool running() const { return cells_.running.load(); }
    // The UDP ports the running link has bound: the link's own (a UDP transport on a given
    // port) and each UDP endpoint's socket; none while stopped.
    std::vector<std::uint16_t> udp_ports() const;
    // The clock that times every cell, for readers that turn its instants into ages.
    const Clock& clock() const { return clock_; }

    // Held by whoever stores a configuration and starts from it (the configuration update, the
    // start route), so that two of them at once cannot leave one record stored and the other
    // running. Taken before, never inside, start and stop.
    std::unique_lock<std::mutex> hold_configuration() { return std::unique_lock(configuration_); }

    // Whole seconds since the last accepted flight-controller frame (since the service was
    // created before any); 0 if the clock reads earlier.
    std::uint64_t seconds_since_data() const;
    // The last GPS report is at most five seconds old.
    bool gps_fresh() const;
    // The vehicle's state with stale or fixless GPS fields zeroed, so no reader shows an old
    // position as current.
    VehiclePosition position() const;
    FcLinkState fc_link_state() const { return cells_.fc_link.get(); }
    TransportStatus transport_status() const { return cells_.transport.get(); }
    std::uint64_t rx_bytes_per_sec() const;
    MessageCounts::Snapshot message_counts() const { return cells_.message_counts.snapshot(); }
    EndpointStatusMap::Snapshot endpoint_status() const { return cells_.endpoint_status.snapshot(); }
    FcLogSnapshot fc_logs() const;

    // Queues a frame from outside the service (a WebSocket client, the onboard-log listing) for
    // the flight controller. The bytes are not parsed; only emptiness and length are checked.
    std::expected<void, std::string> send_raw_frame(std::span<const std::uint8_t> frame);

    // The cells themselves, for the telemetry threads that write them.
    TelemetryCells& cells() { return cells_; }
    const TelemetryCells& cells() const { return cells_; }

private:
    // One enabled endpoint on the running link.
    struct RunningEndpoint {
        std::string id;
        EndpointForwarders forwarders;
    };

    void shutdown_locked();
    void reset_locked();
    RunningEndpoint open_endpoint_locked(const TelemetryEndpoint& endpoint, std::shared_ptr<EndpointStatus> status);
    void publish_sinks_locked();
    void publish_udp_ports_locked();

    const Clock& clock_;
    const SerialSystem serial_;
    std::mutex configuration_;
    std::mutex lifecycle_;  // held for the whole of start and of stop
    TelemetryCells cells_;
    EndpointSinkBoard sinks_;
    // Declared after the cells and the board it reads, so that it is joined before they go.
    platform::WorkerThread link_thread_;  // under lifecycle_
    // The enabled endpoints in the stored order, with their writer and resolver threads.
    std::vector<RunningEndpoint> endpoints_;      // under lifecycle_
    std::optional<std::uint16_t> link_udp_port_;  // under lifecycle_
    mutable std::mutex udp_ports_mutex_;
    std::vector<std::uint16_t> udp_ports_;  // under udp_ports_mutex_
};

}  // namespace brix::telemetry
