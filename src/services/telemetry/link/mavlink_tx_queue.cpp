/*
 * Hands frames from the producer threads to the link thread and keeps the totals reported about
 * them. A push stores the frame under the mutex and then signals the wake event; the link thread
 * pops, writes, and reports the outcome through record_sent or record_error, which touch atomics
 * and take no lock.
 */
#include "services/telemetry/link/mavlink_tx_queue.hpp"

#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

// A flooded queue warns at once, then only now and then.
bool drop_is_logged(std::uint64_t dropped) {
    // Drops 1 to 5 are logged, then 50, 100, 150 and so on.
    return dropped <= 5 || dropped % 50 == 0;
}

}  // namespace

void MavlinkTxQueue::push(Frame frame) {
    const auto now = unix_seconds(clock_.system_now());
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        // A true result means an old frame was displaced. fetch_add returns the count before the
        // addition, so the + 1 gives this drop its own number and 0 still means that nothing was
        // dropped.
        if (frames_.push_back(std::move(frame))) dropped = dropped_.fetch_add(1) + 1;
        queued_.fetch_add(1);
        last_queued_unix_s_.store(now);
    }
    // Signalled after the unlock: the frame is already in place when the link thread wakes, and
    // the mutex is free for its pop.
    wake_.signal();
    if (dropped != 0 && drop_is_logged(dropped)) {
        telemetry_log()->warn("MAVLink TX queue overflow: {} frames dropped so far", dropped);
    }
}

std::optional<Frame> MavlinkTxQueue::pop() {
    std::lock_guard lock(mutex_);
    return frames_.pop_front();
}

void MavlinkTxQueue::record_sent() {
    sent_.fetch_add(1);
    last_sent_unix_s_.store(unix_seconds(clock_.system_now()));
}

void MavlinkTxQueue::record_error() {
    errors_.fetch_add(1);
    last_error_unix_s_.store(unix_seconds(clock_.system_now()));
}

void MavlinkTxQueue::clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    for (auto* counter :
         {&dropped_, &queued_, &last_queued_unix_s_, &sent_, &errors_, &last_sent_unix_s_, &last_error_unix_s_}) {
        counter->store(0);
    }
}

TxQueueStats MavlinkTxQueue::stats() const {
    return TxQueueStats{
        .dropped = dropped_.load(),
        .queued = queued_.load(),
        .sent = sent_.load(),
        .errors = errors_.load(),
        .last_queued_unix_s = last_queued_unix_s_.load(),
        .last_sent_unix_s = last_sent_unix_s_.load(),
        .last_error_unix_s = last_error_unix_s_.load(),
    };
}

}  // namespace brix::telemetry
