// Frames waiting for the flight controller: at most 32, the oldest dropped to take a new one,
// because a command that waited behind a full queue is worth less than the newest one.
// Producers are the handler threads (WebSocket clients, the onboard-log listing), the UDP
// endpoints' return readers and the link thread's own requests; the link thread alone drains
// it, and polls the queue's wake event so that a queued frame goes out without waiting for the
// link's read timeout. The mutex guards the frames and the three counters that change with them
// (dropped, queued, last_queued_unix_s); the link thread's send counters are atomics beside them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "clock/clock.hpp"
#include "platform/fixed_ring.hpp"
#include "platform/wake_event.hpp"

namespace brix::telemetry {

using Frame = std::vector<std::uint8_t>;

struct TxQueueStats {
    std::uint64_t dropped = 0;
    std::uint64_t queued = 0;
    std::uint64_t sent = 0;
    std::uint64_t errors = 0;
    std::uint64_t last_queued_unix_s = 0;
    std::uint64_t last_sent_unix_s = 0;
    std::uint64_t last_error_unix_s = 0;
};

class MavlinkTxQueue {
public:
    static constexpr std::size_t kCapacity = 32;

    explicit MavlinkTxQueue(const Clock& clock) : clock_(clock) {}

    // Queues a frame as it is and signals the wake event; over capacity the oldest frame is
    // dropped and counted, with a warning for the first five drops and every 50th after.
    void push(Frame frame);
    // Signalled by every push.
    const platform::WakeEvent& wake() const { return wake_; }

    // The oldest frame, for the link thread to write.
    std::optional<Frame> pop();
    // The link thread's outcome of writing a popped frame.
    void record_sent();
    void record_error();

    // Empties the queue and sets every counter and time back to 0 (a new start).
    void clear();

    TxQueueStats stats() const;

private:
    const Clock& clock_;
    mutable std::mutex mutex_;  // guards frames_, dropped_, queued_, last_queued_unix_s_
    platform::FixedRing<Frame, kCapacity> frames_;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::uint64_t> last_queued_unix_s_{0};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> errors_{0};
    std::atomic<std::uint64_t> last_sent_unix_s_{0};
    std::atomic<std::uint64_t> last_error_unix_s_{0};
    platform::WakeEvent wake_;
};

}  // namespace brix::telemetry
