/*
 * Builds the sinks and threads that carry the flight controller's stream to the enabled endpoints.
 * Each endpoint is matched with its status counters and set up by protocol: TCP gets a queue
 * shared by a sink and a writer thread, UDP gets a socket and a destination that is either fixed
 * or filled in by name lookup. Endpoints that fail are logged or passed over, and the rest go on.
 * Once all are added, one resolver thread is started if any name was registered, and the result is
 * moved out to the caller.
 */
#include "services/telemetry/endpoints/endpoint_forwarders.hpp"

#include <memory>

#include "services/telemetry/endpoints/endpoint_address.hpp"
#include "services/telemetry/endpoints/endpoint_resolver.hpp"
#include "services/telemetry/endpoints/endpoint_tcp.hpp"
#include "services/telemetry/endpoints/endpoint_udp.hpp"
#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

// Gathers the result of one call: add for each endpoint, then finish once. It keeps references to
// running, the transmit queue and the clock, so these must outlive it.
class Setup {
public:
    Setup(const std::atomic<bool>& running, MavlinkTxQueue& tx_queue, const Clock& clock)
        : running_(running), tx_queue_(tx_queue), clock_(clock), resolver_(std::make_shared<EndpointResolver>(clock)) {}

    void add(const TelemetryEndpoint& endpoint, std::shared_ptr<EndpointStatus> status) {
        const auto address = endpoint_address_text(endpoint);
        if (endpoint.protocol == "tcp") {
            add_tcp(endpoint, address, std::move(status));
        } else if (endpoint.protocol == "udp") {
            add_udp(endpoint, address, std::move(status));
        } else {
            telemetry_log()->warn("Unknown protocol '{}' for endpoint {} ({}), skipping", endpoint.protocol,
                                  endpoint.name, address);
        }
    }

    // Runs after the last add, so the resolver has all its names before its thread starts. The
    // thread's lambda shares ownership of the resolver, which therefore outlives this object. If
    // the thread cannot be spawned, the UDP sinks are still returned, but their names stay
    // unresolved.
    EndpointForwarders finish() && {
        if (!resolver_->empty()) {
            auto thread = platform::WorkerThread::start(
                "telem-resolve", [resolver = resolver_](std::stop_token stop) { resolver->run(std::move(stop)); },
                ThreadFailure::kEndsThread);
            if (thread) {
                forwarders_.threads.push_back(std::move(*thread));
            } else {
                telemetry_log()->warn("UDP endpoint names not resolved: failed to spawn thread: {}", thread.error());
            }
        }
        return std::move(forwarders_);
    }

private:
    void add_tcp(const TelemetryEndpoint& endpoint, const std::string& address,
                 std::shared_ptr<EndpointStatus> status) {
        // TCP endpoints get no name lookup: a host such as "gcs.local" fails here and the endpoint
        // is skipped.
        const auto parsed = parse_socket_address(address);
        if (!parsed) {
            telemetry_log()->warn("Invalid TCP endpoint address '{}': {}", address, parsed.error());
            return;
        }
        // The writer thread and the sink each hold a share of the queue, so it lasts until both
        // have let go.
        auto queue = std::make_shared<EndpointQueue>();
        auto thread = platform::WorkerThread::start(
            "telem-tcp-fwd",
            [writer = TcpWriter{endpoint.name, *parsed, queue, running_, clock_}](std::stop_token) {
                run_tcp_endpoint_writer(writer);
            },
            ThreadFailure::kEndsThread);
        if (!thread) {
            telemetry_log()->warn("TCP endpoint {} ({}) not forwarded: failed to spawn thread: {}", endpoint.name,
                                  address, thread.error());
            return;
        }
        // The sink is added only once its writer runs; a sink without one would fill a queue that
        // nobody empties.
        forwarders_.threads.push_back(std::move(*thread));
        forwarders_.sinks.push_back(std::make_unique<TcpEndpointSink>(std::move(queue), std::move(status), clock_));
    }

    // An address is used as stored: it was judged when the endpoint was created. A name is
    // looked up off the link thread, on a socket that takes either family.
    void add_udp(const TelemetryEndpoint& endpoint, const std::string& address,
                 std::shared_ptr<EndpointStatus> status) {
        std::shared_ptr<UdpDestination> destination;
        std::expected<platform::UniqueFd, int> socket;
        // A literal fixes the socket's family; a name has none yet, so IPv6 is tried first.
        if (const auto literal = parse_socket_address(address)) {
            socket = open_endpoint_socket(literal->ss_family);
            destination = std::make_shared<UdpDestination>(*literal);
        } else {
            int family = AF_INET6;
            socket = open_endpoint_socket(family);
            if (!socket) {
                family = AF_INET;  // a system without IPv6
                socket = open_endpoint_socket(family);
            }
            // The resolver is told which family was opened, so that the addresses it finds can fit
            // this socket. Nothing is registered when no socket could be had.
            if (socket) destination = resolver_->add(endpoint.host, std::to_string(endpoint.port), family);
        }
        if (!socket) return;
        telemetry_log()->info("UDP endpoint ready: {} ({}) bidirectional", endpoint.name, address);
        forwarders_.sinks.push_back(std::make_unique<UdpEndpointSink>(
            endpoint.name, std::move(*socket), std::move(destination), std::move(status), tx_queue_, clock_));
    }

    const std::atomic<bool>& running_;
    MavlinkTxQueue& tx_queue_;
    const Clock& clock_;
    std::shared_ptr<EndpointResolver> resolver_;
    EndpointForwarders forwarders_;
};

}  // namespace

EndpointForwarders open_endpoint_forwarders(std::span<const TelemetryEndpoint> endpoints,
                                            std::span<const std::shared_ptr<EndpointStatus>> statuses,
                                            const std::atomic<bool>& running, MavlinkTxQueue& tx_queue,
                                            const Clock& clock) {
    Setup setup(running, tx_queue, clock);
    std::size_t next = 0;
    for (const auto& endpoint : endpoints) {
        // statuses has no entries for disabled rows, so next moves only on enabled ones: with rows
        // on, off, on, the third takes statuses[1]. It also moves when add skips an endpoint,
        // which keeps the later ones paired. Enabled rows beyond the end of statuses are left out.
        if (endpoint.enabled && next < statuses.size()) setup.add(endpoint, statuses[next++]);
    }
    return std::move(setup).finish();
}

}  // namespace brix::telemetry
