/*
 * Keeps log lines in a fixed ring that producers fill and the writer drains. head_ is the oldest
 * entry and size_ the number held, so the next free slot is (head_ + size_) % kCapacity. enqueued_
 * rises with each append, and processed_ rises when an entry is pushed out or reported through
 * mark_processed; a flush waits by comparing the two. The writer and the flushers sleep on the
 * same condition variable, so a signal has to go to all of them.
 */
#include "app_log/log_queue.hpp"

#include <limits>

#include <fmt/format.h>

namespace brix::app_log {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares with the room left before adding, because the unsigned sum would wrap past the
    // maximum to a small number.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

LogQueue::LogQueue() : ring_(kCapacity) {}

// The caller must hold mutex_; push calls this twice under one lock, so the warning directly
// follows the line that caused it.
bool LogQueue::append_locked(LogEntry entry) {
    bool warning_due = false;
    if (size_ == kCapacity) {
        head_ = (head_ + 1) % kCapacity;
        --size_;
        // The writer will never see this entry, so it is counted as processed here; otherwise a
        // flush waiting for it would run to its limit.
        processed_ = saturating_add(processed_, 1);
        dropped_ = saturating_add(dropped_, 1);
        // The first warning is due at 100 drops, which moves the mark to 100. Queuing the warning
        // makes it 101 drops, and the next warning is due at 200.
        if (dropped_ - dropped_at_last_warning_ >= kDropsPerWarning) {
            dropped_at_last_warning_ = dropped_;
            warning_due = true;
        }
    }
    ring_[(head_ + size_) % kCapacity] = std::move(entry);
    ++size_;
    enqueued_ = saturating_add(enqueued_, 1);
    return warning_due;
}

void LogQueue::push(LogEntry entry) {
    {
        std::lock_guard lock(mutex_);
        if (append_locked(std::move(entry))) {
            // Queued like any other line, so while the queue is full it pushes out one more; that
            // single drop can never reach the next mark.
            append_locked(LogEntry{"warn", "logger",
                                   fmt::format("dropped {} log entries due to ring-buffer saturation (capacity {}); "
                                               "producers are outrunning the SQLite drain",
                                               dropped_, kCapacity)});
        }
    }
    wake_.notify_all();
}

LogQueue::Batch LogQueue::take_batch(std::size_t max_entries, std::chrono::nanoseconds wait) {
    std::unique_lock lock(mutex_);
    // Returns after the wait even with nothing queued, so a batch may be empty without being
    // finished.
    wake_.wait_until(lock, std::chrono::steady_clock::now() + wait, [this] { return size_ > 0 || stop_; });
    const bool stopping = stop_;
    Batch batch;
    const std::size_t count = std::min(max_entries, size_);
    batch.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        batch.entries.push_back(std::move(ring_[head_]));
        head_ = (head_ + 1) % kCapacity;
    }
    size_ -= count;
    // With 700 entries left after a stop and a maximum of 500, the first batch carries 500 and is
    // not finished; the second carries 200 and is.
    batch.finished = stopping && size_ == 0;
    return batch;
}

void LogQueue::mark_processed(std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        processed_ = saturating_add(processed_, count);
    }
    wake_.notify_all();
}

std::optional<LogQueue::FlushTimeout> LogQueue::wait_until_handled(std::chrono::nanoseconds limit) {
    std::uint64_t target = 0;
    {
        std::lock_guard lock(mutex_);
        // The target is fixed here, so lines pushed during the wait do not prolong it.
        target = enqueued_;
        if (processed_ >= target) return std::nullopt;
    }
    wake_.notify_all();  // so the writer starts at once

    std::unique_lock lock(mutex_);
    const auto start = std::chrono::steady_clock::now();
    if (wake_.wait_until(lock, start + limit, [&] { return processed_ >= target; })) return std::nullopt;
    return FlushTimeout{std::chrono::steady_clock::now() - start, processed_, target};
}

void LogQueue::stop() {
    {
        // Setting the flag under the mutex keeps a waiter from missing it between testing its
        // condition and falling asleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

LogQueue::Counters LogQueue::counters() const {
    std::lock_guard lock(mutex_);
    return Counters{enqueued_, processed_, dropped_, size_};
}

}  // namespace brix::app_log
