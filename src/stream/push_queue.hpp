// A subscriber's bounded queue of pushed items, and what it does when full. An item that fans out
// is one immutable buffer shared by every subscriber (SharedBytes), so a queue holds pointers and
// never copies. Not locked: one thread or strand owns each queue; drops() may be read from any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace brix::stream {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

enum class Overflow {
    kDropOldest,  // the oldest item makes room and is counted: a live view wants the newest
    kClose,       // the item is refused and the subscriber is to be closed: it must see every byte
};

struct QueueLimits {
    std::size_t capacity = 64;  // items waiting; at least one
    Overflow overflow = Overflow::kClose;
};

enum class Pushed {
    kQueued,
    kDroppedOldest,  // queued in place of the oldest
    kFull,           // refused under Overflow::kClose: the subscriber is to be closed
};

template <class Item>
class PushQueue {
public:
    explicit PushQueue(QueueLimits limits) : limits_(limits) {
        if (limits_.capacity == 0) limits_.capacity = 1;
    }

    Pushed push(Item item) {
        if (items_.size() < limits_.capacity) {
            items_.push_back(std::move(item));
            return Pushed::kQueued;
        }
        if (limits_.overflow == Overflow::kClose) return Pushed::kFull;
        items_.pop_front();
        drops_.fetch_add(1, std::memory_order_relaxed);
        items_.push_back(std::move(item));
        return Pushed::kDroppedOldest;
    }

    // The oldest item, taken out of the queue; the queue must not be empty.
    Item pop() {
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    void clear() { items_.clear(); }
    // Empties the queue, every item counted as dropped.
    void drop_all() {
        drops_.fetch_add(items_.size(), std::memory_order_relaxed);
        items_.clear();
    }
    // Items dropped to make room, or by drop_all, since the queue was made.
    std::uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }

private:
    QueueLimits limits_;
    std::deque<Item> items_;
    std::atomic<std::uint64_t> drops_{0};
};

}  // namespace brix::stream
