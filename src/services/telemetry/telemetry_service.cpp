/*
 * Runs the life of one flight-controller link and answers questions about its state. A start
 * clears the per-run cells and publishes the endpoints' sinks before it spawns the link thread, so
 * the thread finds them in place. Shutdown goes the other way: the link thread is joined first,
 * the endpoints' threads after it. The functions ending in _locked rely on their caller holding
 * lifecycle_.
 */
#include "services/telemetry/telemetry_service.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/local_port.hpp"
#include "services/telemetry/endpoints/endpoint_forwarders.hpp"
#include "services/telemetry/link/link_thread.hpp"
#include "services/telemetry/link/mavlink_transport.hpp"
#include "services/telemetry/mavlink/mavlink_frame.hpp"
#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

// A 3D fix needs satellites behind it; without a fix of any kind the coordinates mean nothing.
VehiclePosition mask_gps(VehiclePosition position, bool gps_fresh) {
    if (!gps_fresh) {
        position.satellites = 0;
        position.fix_type = 0;
    } else if (position.fix_type >= 3 && position.satellites == 0) {
        position.fix_type = 0;
    } else if (position.fix_type >= 3) {
        return position;
    }
    // Stale reports, fixes below 3 and fixes without satellites all end here. A fresh fix_type of
    // 2 with 5 satellites keeps both numbers and loses only its coordinates; fix_type 3 with 0
    // satellites loses the fix as well.
    position.lat = 0;
    position.lon = 0;
    return position;
}

}  // namespace

TelemetryService::TelemetryService(const Clock& clock, SerialSystem serial)
    : clock_(clock), serial_(std::move(serial)), cells_(clock) {}

std::expected<void, std::string> TelemetryService::start(const TelemetryConfig& config,
                                                         std::vector<TelemetryEndpoint> endpoints) {
    std::lock_guard lifecycle(lifecycle_);
    // This comes before the configuration is judged, so a start refused by from_config has already
    // ended the previous link.
    if (cells_.running.load()) shutdown_locked();
    auto transport = MavlinkTransport::from_config(config);
    if (!transport) return std::unexpected(transport.error());
    // Set before any forwarder opens, because the telemetry threads end once this flag reads
    // false.
    cells_.running.store(true);
    reset_locked();
    telemetry_log()->info("{}", transport->describe());
    auto statuses = cells_.endpoint_status.reset(endpoints);
    std::size_t next = 0;
    for (const auto& endpoint : endpoints) {
        // The index moves only for enabled endpoints: with A on, B off and C on, A takes
        // statuses[0] and C takes statuses[1].
        if (endpoint.enabled) endpoints_.push_back(open_endpoint_locked(endpoint, std::move(statuses[next++])));
    }
    publish_sinks_locked();
    // Port 0 (an ephemeral port, in tests) names no port of ours.
    if (const auto* udp = std::get_if<UdpTransport>(&transport->link); udp && udp->bind_port != 0) {
        link_udp_port_ = udp->bind_port;
    }
    publish_udp_ports_locked();
    auto thread = platform::WorkerThread::start(
        "telem-link",
        [this, transport = std::move(*transport)](std::stop_token stop) {
            run_link_thread(transport, serial_, cells_, clock_, std::move(stop), sinks_);
        },
        ThreadFailure::kEndsThread);
    // The flag is already true and the forwarders are open, so this failure needs the full
    // shutdown.
    if (!thread) {
        shutdown_locked();
        return std::unexpected("failed to spawn thread: " + thread.error());
    }
    link_thread_ = std::move(*thread);
    return {};
}

void TelemetryService::update_endpoints(const std::vector<TelemetryEndpoint>& endpoints) {
    std::lock_guard lifecycle(lifecycle_);
    if (!cells_.running.load()) return;
    // Endpoints are matched by id. With A, B and C running and A, C and D enabled in the new list,
    // A and C move into next, D is opened, and B is what remains in endpoints_.
    std::vector<RunningEndpoint> next;
    for (const auto& endpoint : endpoints) {
        if (!endpoint.enabled) continue;
        const auto running = std::ranges::find(endpoints_, endpoint.id, &RunningEndpoint::id);
        if (running != endpoints_.end()) {
            next.push_back(std::move(*running));
            endpoints_.erase(running);
        } else {
            next.push_back(open_endpoint_locked(endpoint, cells_.endpoint_status.add(endpoint.id)));
        }
    }
    auto leaving = std::exchange(endpoints_, std::move(next));
    publish_sinks_locked();
    publish_udp_ports_locked();
    cells_.tx_queue.wake().signal();  // the link thread's wait takes up the new return sockets
    // The link thread still runs and may hold a sink from the list just replaced, so letting go is
    // not enough here as it is in shutdown_locked: each sink is closed before its threads are
    // joined.
    for (auto& gone : leaving) {
        for (const auto& sink : gone.forwarders.sinks) sink->close();
        cells_.endpoint_status.remove(gone.id);
        for (auto& thread : gone.forwarders.threads) thread.stop();
    }
}

TelemetryService::RunningEndpoint TelemetryService::open_endpoint_locked(const TelemetryEndpoint& endpoint,
                                                                         std::shared_ptr<EndpointStatus> status) {
    const std::shared_ptr<EndpointStatus> statuses[] = {std::move(status)};
    return {endpoint.id,
            open_endpoint_forwarders(std::span(&endpoint, 1), statuses, cells_.running, cells_.tx_queue, clock_)};
}

void TelemetryService::publish_sinks_locked() {
    EndpointSinks sinks;
    for (const auto& endpoint : endpoints_)
        sinks.insert(sinks.end(), endpoint.forwarders.sinks.begin(), endpoint.forwarders.sinks.end());
    sinks_.publish(std::move(sinks));
}

void TelemetryService::publish_udp_ports_locked() {
    std::vector<std::uint16_t> ports;
    if (link_udp_port_) ports.push_back(*link_udp_port_);
    for (const auto& endpoint : endpoints_) {
        for (const auto& sink : endpoint.forwarders.sinks) {
            if (const auto port = platform::local_port(sink->return_socket()); port != 0) ports.push_back(port);
        }
    }
    // The list is built before the lock is taken, so udp_ports() never waits for the socket
    // queries above.
    std::lock_guard lock(udp_ports_mutex_);
    udp_ports_ = std::move(ports);
}

std::vector<std::uint16_t> TelemetryService::udp_ports() const {
    std::lock_guard lock(udp_ports_mutex_);
    return udp_ports_;
}

std::expected<void, std::string> TelemetryService::stop() {
    std::lock_guard lifecycle(lifecycle_);
    shutdown_locked();
    return {};
}

void TelemetryService::shutdown_locked() {
    // Also runs when nothing was started and after a start that got no thread. The stop request
    // comes before the signal, so that the woken link thread finds it set and does not wait again.
    cells_.running.store(false);
    link_thread_.request_stop();
    cells_.tx_queue.wake().signal();  // cuts the link thread's wait short
    link_thread_.stop();
    // With the link thread gone, the board and the endpoints held the last of the sinks: letting
    // go closes the TCP queues and so ends the writers.
    sinks_.publish({});
    // Every endpoint lets go of its sinks before the first join, so the writers wind down side by
    // side.
    for (auto& endpoint : endpoints_) endpoint.forwarders.sinks.clear();
    for (auto& endpoint : endpoints_)
        for (auto& thread : endpoint.forwarders.threads) thread.stop();
    endpoints_.clear();
    link_udp_port_.reset();
    publish_udp_ports_locked();
    // After the join, so that a link opened at the last moment is not shown open.
    cells_.transport.with([](TransportStatus& transport) { transport.open = false; });
    telemetry_log()->info("Telemetry service stopped");
}

// What a start begins from. The counters of the process's life (frames, bytes, messages, arm
// changes, status texts, radio, the last data time) keep counting.
void TelemetryService::reset_locked() {
    // No link thread runs here: start joins the old one before and spawns the next one after, so
    // no late write can undo the reset. Clearing tx_queue keeps leftover frames off the new link.
    cells_.arm_stats.set({});
    cells_.fc_link.set({});
    cells_.fc_logs.set({});
    cells_.fc_data_since_start.store(false);
    cells_.position.set({});
    cells_.gps_last_at.set(std::nullopt);
    cells_.arm_state.armed.store(false);
    cells_.tx_queue.clear();
    cells_.transport.set({});
}

std::uint64_t TelemetryService::seconds_since_data() const {
    // The clock is read before the cell, so a frame accepted in between can be later than now.
    // Returning 0 then keeps a negative difference from becoming a huge unsigned number. Otherwise
    // the age is cut to whole seconds: 2.9 s gives 2.
    const auto now = clock_.steady_now();
    const auto last = cells_.last_fc_data_at.get();
    if (now < last) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - last).count());
}

bool TelemetryService::gps_fresh() const {
    return gps_is_fresh(cells_.gps_last_at.get(), clock_.steady_now());
}

VehiclePosition TelemetryService::position() const {
    // The copy is complete and its lock released before gps_last_at is read, so two cell locks are
    // not held together.
    auto position = cells_.position.get();
    return mask_gps(std::move(position), gps_fresh());
}

std::uint64_t TelemetryService::rx_bytes_per_sec() const {
    return cells_.rx_bytes.per_second(clock_.steady_now());
}

FcLogSnapshot TelemetryService::fc_logs() const {
    return cells_.fc_logs.read([](const FcLogList& logs) { return logs.snapshot(); });
}

std::expected<void, std::string> TelemetryService::send_raw_frame(std::span<const std::uint8_t> frame) {
    if (!cells_.running.load()) return std::unexpected(std::string("telemetry not running"));
    if (frame.empty()) return std::unexpected(std::string("empty MAVLink frame"));
    if (frame.size() > mavlink::kMaxFrameV2) {
        return std::unexpected(
            fmt::format("MAVLink frame too large: {} bytes (max {})", frame.size(), mavlink::kMaxFrameV2));
    }
    // The bytes are copied into a Frame of their own, so the caller's buffer need not outlive the
    // call.
    cells_.tx_queue.push(Frame(frame.begin(), frame.end()));
    return {};
}

}  // namespace brix::telemetry
