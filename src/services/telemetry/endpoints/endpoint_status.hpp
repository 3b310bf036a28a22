// The live counters of the forwarding endpoints. Each endpoint's EndpointStatus is shared
// between the map and that endpoint's sink and reader threads, which update it without a lock;
// the map's mutex guards only which endpoints it holds. Any thread may read a snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

// The seven counters' values at one moment, in their reported order. Times are Unix seconds.
struct EndpointCounters {
    std::uint64_t packets_sent = 0;
    std::uint64_t last_send_unix_s = 0;
    std::uint64_t packets_received = 0;
    std::uint64_t last_receive_unix_s = 0;
    std::uint64_t drops = 0;
    std::uint64_t errors = 0;
    std::uint64_t last_error_unix_s = 0;
};

struct EndpointStatus {
    std::atomic<std::uint64_t> packets_sent{0};
    std::atomic<std::uint64_t> last_send_unix_s{0};
    std::atomic<std::uint64_t> packets_received{0};
    std::atomic<std::uint64_t> last_receive_unix_s{0};
    std::atomic<std::uint64_t> drops{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> last_error_unix_s{0};

    EndpointCounters counters() const;
};

class EndpointStatusMap {
public:
    using Snapshot = std::vector<std::pair<std::string, EndpointCounters>>;

    // A new start: every entry goes, and each enabled endpoint gets fresh zeroed counters
    // under its id (a repeated id replaces the earlier one). Returns those counters in list
    // order, for the endpoints' sinks and readers.
    std::vector<std::shared_ptr<EndpointStatus>> reset(std::span<const TelemetryEndpoint> endpoints);
    // An endpoint that joins the running link: fresh zeroed counters under its id.
    std::shared_ptr<EndpointStatus> add(const std::string& id);
    // An endpoint that left the running link: its counters go with it.
    void remove(const std::string& id);

    // Every entry's counters, in no particular order.
    Snapshot snapshot() const;

private:
    mutable std::mutex mutex_;  // guards entries_ (not the counters inside)
    std::unordered_map<std::string, std::shared_ptr<EndpointStatus>> entries_;
};

}  // namespace brix::telemetry
