// One publisher side, many receivers, one bounded ring: the fan-out of a live stream (MAVLink
// frames to WebSocket clients, RTP packets to preview sessions). Publishing never waits. The
// ring keeps the last `capacity` items; a receiver that falls further behind loses the oldest
// ones and learns how many at its next receive (a lag notice), then goes on from the oldest
// item still kept. An item published while nobody listens is dropped.
//
// Items are copied to each receiver, so T should be cheap to copy: a shared pointer to
// immutable bytes stores each item once for every receiver.
//
// Threads: publish and subscribe from any thread; each Receiver is used by one thread at a
// time. One mutex guards the ring and every receiver's cursor; it is held for a copy or a
// store only, never while a ready-notification runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace brix::platform {

template <class T>
class Broadcast {
    struct Cursor {
        std::uint64_t next = 0;  // sequence number of the next item to receive
        // Set while the receiver has taken everything and waits to be told of the next item.
        bool armed = false;
        std::shared_ptr<const std::function<void()>> notify;
    };

    struct Shared {
        explicit Shared(std::size_t capacity) : ring(capacity) {}

        std::mutex mutex;             // guards the members below and every Cursor
        std::vector<T> ring;          // item n sits at ring[n % ring.size()]
        std::uint64_t published = 0;  // sequence number of the next item
        std::vector<Cursor*> cursors;
        std::atomic<std::size_t> receivers{0};  // cursors.size(), readable without the lock

        std::uint64_t oldest_kept() const { return published > ring.size() ? published - ring.size() : 0; }
    };

public:
    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                unsubscribe();
                shared_ = std::move(other.shared_);
                cursor_ = std::move(other.cursor_);
            }
            return *this;
        }
        ~Receiver() { unsubscribe(); }

        // Appends up to `max` waiting items to `out`, oldest first, and returns how many items
        // this receiver missed, by falling behind, before the first of them (0 when none).
        std::uint64_t receive(std::vector<T>& out, std::size_t max = std::numeric_limits<std::size_t>::max()) {
            std::lock_guard lock(shared_->mutex);
            std::uint64_t missed = 0;
            if (const auto oldest = shared_->oldest_kept(); cursor_->next < oldest) {
                missed = oldest - cursor_->next;
                cursor_->next = oldest;
            }
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(shared_->published - cursor_->next, max));
            const auto size = shared_->ring.size();
            for (std::size_t i = 0; i < count; ++i) out.push_back(shared_->ring[(cursor_->next + i) % size]);
            cursor_->next += count;
            cursor_->armed = cursor_->notify != nullptr && cursor_->next == shared_->published;
            return missed;
        }

        // notify runs on the publishing thread, with no lock held, when an item arrives after
        // a receive that took everything: once per such wait, not once per item. It must not
        // block (post to the receiver's own thread), and it may run just after the receiver
        // is gone, so it holds what it needs by shared or weak pointer. Runs at once when
        // items are waiting.
        void on_ready(std::function<void()> notify) {
            auto shared_notify = std::make_shared<const std::function<void()>>(std::move(notify));
            bool waiting = false;
            {
                std::lock_guard lock(shared_->mutex);
                cursor_->notify = shared_notify;
                waiting = cursor_->next != shared_->published;
                cursor_->armed = !waiting;
            }
            if (waiting) (*shared_notify)();
        }

    private:
        friend class Broadcast;

        explicit Receiver(std::shared_ptr<Shared> shared)
            : shared_(std::move(shared)), cursor_(std::make_unique<Cursor>()) {
            std::lock_guard lock(shared_->mutex);
            cursor_->next = shared_->published;
            shared_->cursors.push_back(cursor_.get());
            shared_->receivers.store(shared_->cursors.size());
        }

        void unsubscribe() {
            if (!cursor_) return;
            std::lock_guard lock(shared_->mutex);
            std::erase(shared_->cursors, cursor_.get());
            shared_->receivers.store(shared_->cursors.size());
            // Nobody can read the kept items any more: free them now rather than when overwritten.
            if (shared_->cursors.empty()) std::fill(shared_->ring.begin(), shared_->ring.end(), T{});
            cursor_.reset();
        }

        std::shared_ptr<Shared> shared_;
        std::unique_ptr<Cursor> cursor_;
    };

    explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>(std::max<std::size_t>(capacity, 1))) {}

    // Every receiver subscribed before this call sees the item, unless it falls behind.
    void publish(T item) { publish_all(std::span<T>(&item, 1)); }

    // The items in order, moved out of the span, with one round of ready notices for them all:
    // a receiver woken by the first finds the rest waiting too.
    void publish_all(std::span<T> items) {
        std::vector<std::shared_ptr<const std::function<void()>>> ready;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->cursors.empty() || items.empty()) return;
            for (auto& item : items) {
                shared_->ring[shared_->published % shared_->ring.size()] = std::move(item);
                ++shared_->published;
            }
            for (Cursor* cursor : shared_->cursors) {
                if (!cursor->armed) continue;
                cursor->armed = false;
                ready.push_back(cursor->notify);
            }
        }
        for (const auto& notify : ready) (*notify)();
    }

    // A receiver of every item published from now on.
    Receiver subscribe() { return Receiver(shared_); }

    // The receivers subscribed now; read without the lock, so a publisher can skip work
    // nobody would see.
    std::size_t receiver_count() const { return shared_->receivers.load(); }

    std::size_t capacity() const { return shared_->ring.size(); }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace brix::platform
