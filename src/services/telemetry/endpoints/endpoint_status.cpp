/*
 * Hands out one shared counter object per endpoint id and copies the values out for reporting. The
 * map and the endpoint's threads hold the same object, so updates show in the next snapshot()
 * without passing through the map.
 */
#include "services/telemetry/endpoints/endpoint_status.hpp"

namespace brix::telemetry {

// The values are read one by one while writers go on, so a count may already include a send whose
// time is not yet stored.
EndpointCounters EndpointStatus::counters() const {
    return EndpointCounters{
        .packets_sent = packets_sent.load(),
        .last_send_unix_s = last_send_unix_s.load(),
        .packets_received = packets_received.load(),
        .last_receive_unix_s = last_receive_unix_s.load(),
        .drops = drops.load(),
        .errors = errors.load(),
        .last_error_unix_s = last_error_unix_s.load(),
    };
}

std::vector<std::shared_ptr<EndpointStatus>> EndpointStatusMap::reset(std::span<const TelemetryEndpoint> endpoints) {
    std::vector<std::shared_ptr<EndpointStatus>> started;
    std::lock_guard lock(mutex_);
    // Drops the map's share alone: a sink still holding an old object can go on counting, but that
    // no longer shows in snapshots.
    entries_.clear();
    for (const auto& endpoint : endpoints) {
        if (!endpoint.enabled) continue;
        auto status = std::make_shared<EndpointStatus>();
        // With a repeated id the returned list still has one object per enabled endpoint, while
        // the map reports just the last.
        entries_.insert_or_assign(endpoint.id, status);
        started.push_back(std::move(status));
    }
    return started;
}

std::shared_ptr<EndpointStatus> EndpointStatusMap::add(const std::string& id) {
    auto status = std::make_shared<EndpointStatus>();
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(id, status);
    return status;
}

void EndpointStatusMap::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

EndpointStatusMap::Snapshot EndpointStatusMap::snapshot() const {
    Snapshot snapshot;
    std::lock_guard lock(mutex_);
    snapshot.reserve(entries_.size());
    for (const auto& [id, status] : entries_) snapshot.emplace_back(id, status->counters());
    return snapshot;
}

}  // namespace brix::telemetry
