// The bounded queue between every thread that writes the application log and the one writer
// thread that stores it. Full, it drops its oldest line rather than make a caller wait.
// Any thread may use it; mutex_ guards the ring, the counters and the stop flag, and is held
// only for moving entries and counting, never around storage.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "app_log/log_entry.hpp"

namespace brix::app_log {

class LogQueue {
public:
    static constexpr std::size_t kCapacity = 1024;
    // An overflow warning is queued each time this many more lines have been dropped.
    static constexpr std::uint64_t kDropsPerWarning = 100;

    struct Counters {
        std::uint64_t enqueued = 0;   // accepted by push
        std::uint64_t processed = 0;  // stored, lost with a failed batch, or dropped
        std::uint64_t dropped = 0;    // pushed out because the queue was full
        std::size_t queued = 0;
    };

    struct Batch {
        std::vector<LogEntry> entries;
        bool finished = false;  // stop was asked and nothing is left after this batch
    };

    // What a flush that gave up saw.
    struct FlushTimeout {
        std::chrono::nanoseconds elapsed;
        std::uint64_t processed;
        std::uint64_t target;
    };

    LogQueue();

    void push(LogEntry entry);

    // Waits up to `wait` for a first entry (or stop), then takes up to max_entries, oldest first.
    Batch take_batch(std::size_t max_entries, std::chrono::nanoseconds wait);
    // The writer has handled (stored or lost) this many taken entries.
    void mark_processed(std::size_t count);

    // Waits until every entry pushed before the call has been handled, for at most limit.
    std::optional<FlushTimeout> wait_until_handled(std::chrono::nanoseconds limit);

    // Lets the writer finish once the queue is empty.
    void stop();

    Counters counters() const;

private:
    // Returns true when this push crossed the next overflow-warning mark.
    bool append_locked(LogEntry entry);

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // every change is signalled to all waiters
    std::vector<LogEntry> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t enqueued_ = 0;
    std::uint64_t processed_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_at_last_warning_ = 0;
    bool stop_ = false;
};

}  // namespace brix::app_log
