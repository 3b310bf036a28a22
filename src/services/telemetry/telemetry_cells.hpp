// The live state of the telemetry subsystem: independent cells, each with its own lock or
// atomic, so that a slow reader of one cell never holds up the link thread's writes to another.
// TelemetryService owns the one set for the life of the process and hands it to the threads
// that write it (the link thread, the endpoint forwarders, the WebSocket relay).
//
// Lock order: the link thread takes `position` (exclusive) first and, while holding it, at most
// one of `gps_last_at`, `arm_stats` or `fc_link`; nobody takes `position` while holding one of
// those. Start and stop take cell locks only under the service's lifecycle lock; no other code
// holds two cell locks at once. Readers hold a lock only for a copy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "platform/broadcast.hpp"
#include "platform/guarded.hpp"
#include "services/telemetry/endpoints/endpoint_status.hpp"
#include "services/telemetry/link/mavlink_tx_queue.hpp"
#include "services/telemetry/link/message_counts.hpp"
#include "services/telemetry/link/rx_bytes.hpp"
#include "services/telemetry/relay_counters.hpp"
#include "services/telemetry/status_text_log.hpp"
#include "services/telemetry/vehicle_state.hpp"
#include "services/telemetry/views/fc_log_list.hpp"

namespace brix::telemetry {

// One whole MAVLink frame from the flight controller, stored once for every WebSocket client.
using SharedFrame = std::shared_ptr<const Frame>;
using FrameBroadcast = platform::Broadcast<SharedFrame>;

struct TransportStatus {
    bool open = false;  // the link thread has the link open
    std::optional<std::string> last_error;
    std::uint64_t last_error_unix_s = 0;
    // UDP datagrams refused since the start because they came from an address other than the
    // flight controller's (its fixed or latched address).
    std::uint64_t foreign_datagrams = 0;
};

// A GPS report is fresh for this long (the bound itself included).
inline constexpr std::chrono::seconds kGpsFreshFor{5};
inline constexpr std::size_t kFrameBroadcastCapacity = 512;

inline bool gps_is_fresh(std::optional<Clock::Steady> last_gps_at, Clock::Steady now) {
    return last_gps_at && now - *last_gps_at <= kGpsFreshFor;
}

struct TelemetryCells {
    explicit TelemetryCells(const Clock& clock) : last_fc_data_at(clock.steady_now()), tx_queue(clock) {}

    // Written by start and stop; read by every telemetry thread, which ends when it turns false.
    std::atomic<bool> running{false};
    platform::Guarded<VehiclePosition, std::shared_mutex> position;
    // The last GPS_RAW_INT from the flight controller; cleared by a GPS_STATUS without satellites.
    platform::Guarded<std::optional<Clock::Steady>> gps_last_at;
    // The last accepted flight-controller frame; the service's creation before any.
    platform::Guarded<Clock::Steady> last_fc_data_at;
    // Set by the first accepted flight-controller frame after a start; cleared by start, so a
    // link that has heard nothing yet is never reported connected on the creation time alone.
    std::atomic<bool> fc_data_since_start{false};
    MavlinkTxQueue tx_queue;
    platform::Guarded<FcLinkState> fc_link;
    platform::Guarded<StatusTextLog> status_texts;
    EndpointStatusMap endpoint_status;
    platform::Guarded<ArmStats> arm_stats;
    ArmState arm_state;
    platform::Guarded<RadioStatus> radio;
    platform::Guarded<FcLogList> fc_logs;
    std::atomic<std::uint64_t> frames_parsed_ok{0};
    std::atomic<std::uint64_t> frames_crc_failed{0};
    std::atomic<std::uint64_t> transport_reopen_count{0};
    RxBytes rx_bytes;
    MessageCounts message_counts;
    // The link thread publishes the flight controller's frames while anyone listens.
    FrameBroadcast ws_broadcast{kFrameBroadcastCapacity};
    RelayCounters ws_relay;
    platform::Guarded<TransportStatus> transport;
};

}  // namespace brix::telemetry
