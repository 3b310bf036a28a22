/*
 * A queue of frames between a pushing thread and a popping one, guarded by one mutex. Both ways of
 * closing refuse later pushes and wake the waiters: close leaves queued frames to be popped,
 * discard drops them.
 */
#include "services/telemetry/endpoints/endpoint_queue.hpp"

#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

constexpr std::uint64_t kOverflowWarningEvery = 100;

}  // namespace

bool EndpointQueue::push(std::span<const std::uint8_t> chunk) {
    Frame copy(chunk.begin(), chunk.end());
    std::optional<std::uint64_t> warn_at;
    bool evicted = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        evicted = frames_.push_back(std::move(copy));
        // The count is tested before it is raised, so warnings come at drops 1, 101, 201 and so
        // on. The logging itself waits until the lock is released.
        if (evicted && overflow_++ % kOverflowWarningEvery == 0) warn_at = overflow_;
    }
    ready_.notify_one();
    if (warn_at) telemetry_log()->warn("TCP forwarder queue overflow: {} packets dropped so far", *warn_at);
    return evicted;
}

std::variant<std::monostate, Frame, EndpointQueue::Closed> EndpointQueue::pop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return !frames_.empty() || closed_; });
    // Frames go before the closed flag, so a closed queue is drained before Closed is returned.
    if (auto frame = frames_.pop_front()) return std::move(*frame);
    if (closed_) return Closed{};
    return std::monostate{};
}

void EndpointQueue::discard() {
    {
        std::lock_guard lock(mutex_);
        frames_.clear();
        closed_ = true;
    }
    ready_.notify_all();
    closed_event_.signal();
}

void EndpointQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
    closed_event_.signal();
}

}  // namespace brix::telemetry
