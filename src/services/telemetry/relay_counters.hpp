// The MAVLink WebSocket relay's counters, written by the relay sessions without a lock and read
// by the status report. Times are Unix seconds, 0 = never.
#pragma once

#include <atomic>
#include <cstdint>

namespace brix::telemetry {

struct RelayCounters {
    std::atomic<std::uint64_t> clients{0};     // open sessions
    std::atomic<std::uint64_t> packets_tx{0};  // frames sent to clients
    std::atomic<std::uint64_t> packets_rx{0};  // frames accepted from clients
    std::atomic<std::uint64_t> drops{0};       // frames sessions missed by falling behind
    std::atomic<std::uint64_t> last_tx_unix_s{0};
    std::atomic<std::uint64_t> last_rx_unix_s{0};
};

}  // namespace brix::telemetry
