// The bounded queue between the link thread and one TCP endpoint's writer thread: 256 chunks,
// the oldest evicted to take a new one, so a slow or absent ground station never holds up the
// link. The link thread pushes; the writer pops, waiting on the condition variable. Closing
// wakes the writer and also signals closed_event(), which the writer polls beside its socket so
// a stop cuts a connect or write short. The mutex guards the ring and the closed flag.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

#include "platform/fixed_ring.hpp"
#include "platform/wake_event.hpp"
#include "services/telemetry/link/mavlink_tx_queue.hpp"

namespace brix::telemetry {

class EndpointQueue {
public:
    static constexpr std::size_t kCapacity = 256;

    // Copies the chunk in; true when the oldest chunk was evicted for it. The 1st, 101st, 201st
    // ... eviction is logged with the count so far. A closed queue takes nothing.
    bool push(std::span<const std::uint8_t> chunk);

    struct Closed {};
    // The oldest chunk; when there is none, waits up to `wait` for one. Closed once the queue is
    // closed and empty; nothing when the wait ran out.
    std::variant<std::monostate, Frame, Closed> pop(std::chrono::milliseconds wait);

    void close();
    // Closes the queue and drops what waits in it: the endpoint is gone, nothing more goes to it.
    void discard();
    const platform::WakeEvent& closed_event() const { return closed_event_; }

private:
    mutable std::mutex mutex_;  // guards frames_, closed_, overflow_
    std::condition_variable ready_;
    platform::FixedRing<Frame, kCapacity> frames_;
    bool closed_ = false;
    std::uint64_t overflow_ = 0;
    platform::WakeEvent closed_event_;
};

}  // namespace brix::telemetry
