/*
 * Tests a channel that hands each published item to all current receivers and keeps a bounded
 * number of them, together with FixedRing, a fixed-size buffer that drops its oldest element when
 * full. A receiver starts at the moment it subscribes and reads at its own pace; when it falls too
 * far behind, receive() continues at the oldest item still kept and returns how many were lost.
 * on_ready() supplies the wake-up, which fires when items begin to wait and not again until the
 * receiver has emptied its backlog. The last test runs all of this across threads.
 */
#include "platform/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fixed_ring.hpp"

namespace brix::platform {
namespace {

using Items = std::vector<int>;

// Starts from an empty vector, so the result holds just what this one receive() delivered. The
// number of lost items goes to missed when the caller passes a pointer.
Items take(Broadcast<int>::Receiver& receiver, std::uint64_t* missed = nullptr, std::size_t max = 1000) {
    Items items;
    const auto lost = receiver.receive(items, max);
    if (missed != nullptr) *missed = lost;
    return items;
}

TEST(Broadcast, EveryReceiverSeesWhatWasPublishedSinceItSubscribed) {
    Broadcast<int> broadcast(8);
    broadcast.publish(0);  // nobody listens: dropped
    auto early = broadcast.subscribe();
    broadcast.publish(1);
    auto late = broadcast.subscribe();
    broadcast.publish(2);
    broadcast.publish(3);
    EXPECT_EQ(broadcast.receiver_count(), 2u);

    EXPECT_EQ(take(early, nullptr, 2), (Items{1, 2}));
    EXPECT_EQ(take(early), (Items{3}));
    EXPECT_EQ(take(early), Items{});
    EXPECT_EQ(take(late), (Items{2, 3}));
    {
        // Moving a receiver carries its subscription along: the count stays at 2 here and falls to
        // 1 when the moved-to object leaves the scope.
        auto moved = std::move(late);
        EXPECT_EQ(broadcast.receiver_count(), 2u);
    }
    EXPECT_EQ(broadcast.receiver_count(), 1u);
}

TEST(Broadcast, AReceiverThatFellBehindLearnsHowManyItMissed) {
    Broadcast<int> broadcast(4);
    auto slow = broadcast.subscribe();
    auto fast = broadcast.subscribe();
    for (int i = 0; i < 3; ++i) broadcast.publish(i);
    EXPECT_EQ(take(fast), (Items{0, 1, 2}));
    for (int i = 3; i < 10; ++i) broadcast.publish(i);

    std::uint64_t missed = 0;
    // Ten items went through a channel of four, so 6 to 9 remain; slow had read nothing and lost 0
    // to 5, which makes six.
    EXPECT_EQ(take(slow, &missed), (Items{6, 7, 8, 9}));  // the oldest still kept
    EXPECT_EQ(missed, 6u);
    broadcast.publish(10);
    EXPECT_EQ(take(slow, &missed), (Items{10}));
    // The loss is reported once: each receive() counts only what was lost since the one before.
    EXPECT_EQ(missed, 0u);

    // After item 10 the channel holds 7 to 10. fast had read up to 2, so it lost 3, 4, 5 and 6,
    // and the maximum of 2 leaves 9 and 10 waiting.
    EXPECT_EQ(take(fast, &missed, 2), (Items{7, 8}));  // 3 to 6 were overwritten
    EXPECT_EQ(missed, 4u);
}

TEST(Broadcast, ReadyIsToldOncePerWait) {
    Broadcast<int> broadcast(16);
    auto receiver = broadcast.subscribe();
    int calls = 0;
    receiver.on_ready([&] { ++calls; });
    EXPECT_EQ(calls, 0);  // nothing waiting yet
    broadcast.publish(1);
    broadcast.publish(2);
    EXPECT_EQ(calls, 1);  // a batch, one wake-up
    // Takes one of two items, so the receiver is not empty and the next publish must stay silent.
    // Only the full read further down arms the wake-up again.
    EXPECT_EQ(take(receiver, nullptr, 1), (Items{1}));
    broadcast.publish(3);
    EXPECT_EQ(calls, 1);  // items still waiting: no new wake-up
    EXPECT_EQ(take(receiver), (Items{2, 3}));
    broadcast.publish(4);
    EXPECT_EQ(calls, 2);

    // Set while items wait, it runs at once.
    auto other = broadcast.subscribe();
    broadcast.publish(5);
    int other_calls = 0;
    other.on_ready([&] { ++other_calls; });
    EXPECT_EQ(other_calls, 1);
}

// A receiver woken by a batch finds all of it: one wake-up for the lot, not one per item.
TEST(Broadcast, ABatchIsWholeBeforeAnyReceiverIsWoken) {
    Broadcast<int> broadcast(16);
    auto receiver = broadcast.subscribe();
    int calls = 0;
    Items seen;
    // The callback receives from within the wake-up, so the publisher has to call it in a state
    // where receive() can proceed.
    receiver.on_ready([&] {
        ++calls;
        seen = take(receiver);
    });
    Items batch{1, 2, 3};
    broadcast.publish_all(batch);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, (Items{1, 2, 3}));
}

TEST(Broadcast, ItemsAreFreedWhenTheLastReceiverLeaves) {
    Broadcast<std::shared_ptr<const int>> broadcast(4);
    auto item = std::make_shared<const int>(7);
    {
        auto receiver = broadcast.subscribe();
        broadcast.publish(item);
        // One reference is the local one, the other is the channel's. The channel must let go of
        // it when the last receiver leaves, even though the item was never read.
        EXPECT_EQ(item.use_count(), 2);
    }
    EXPECT_EQ(item.use_count(), 1);
    broadcast.publish(item);  // nobody listens
    EXPECT_EQ(item.use_count(), 1);
}

// Receivers on their own threads, woken by on_ready, while another thread subscribes and leaves:
// each sees a strictly rising sequence, and what it received plus what it missed is everything.
TEST(Broadcast, ConcurrentPublisherAndReceivers) {
    constexpr int kItems = 20000;
    constexpr int kReceivers = 4;
    Broadcast<std::shared_ptr<const int>> broadcast(64);

    // What a receiver thread sleeps on. The mutex guards woken, which remembers a wake-up that
    // comes before the thread has begun to wait.
    struct Listener {
        std::mutex mutex;
        std::condition_variable ready;
        bool woken = false;
    };
    std::vector<Broadcast<std::shared_ptr<const int>>::Receiver> receivers;
    // Held by pointer because the callbacks keep the address of their Listener, which must stay
    // put while the vector grows.
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < kReceivers; ++i) {
        receivers.push_back(broadcast.subscribe());
        listeners.push_back(std::make_unique<Listener>());
        receivers.back().on_ready([listener = listeners.back().get()] {
            std::lock_guard lock(listener->mutex);
            listener->woken = true;
            listener->ready.notify_one();
        });
    }

    std::vector<std::uint64_t> seen(kReceivers, 0);
    std::vector<char> ordered(kReceivers, 1);  // not vector<bool>: each thread writes its own element
    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r) {
        threads.emplace_back([&, r] {
            std::vector<std::shared_ptr<const int>> batch;
            int last = -1;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The last item, 19999, cannot be overwritten because nothing is published after it,
            // so each receiver gets to it however much it missed. The deadline turns a lost
            // wake-up into a failed check instead of a hang.
            while (last != kItems - 1 && std::chrono::steady_clock::now() < deadline) {
                {
                    std::unique_lock lock(listeners[r]->mutex);
                    listeners[r]->ready.wait_until(lock, deadline, [&] { return listeners[r]->woken; });
                    // Cleared before receive(), not after: an item published in between sets the
                    // flag again, whereas clearing it afterwards could wipe out that wake-up and
                    // leave the item waiting.
                    listeners[r]->woken = false;
                }
                batch.clear();
                // receive() returns the number missed and the batch size is added below, so for a
                // receiver subscribed from the start the sum must come to 20000.
                seen[r] += receivers[r].receive(batch);
                for (const auto& item : batch) {
                    ordered[r] = ordered[r] && *item > last;
                    last = *item;
                }
                seen[r] += batch.size();
            }
        });
    }
    // Changes the set of receivers while items are being published. Each passer-by is gone by the
    // end of its turn, so the final count is the four lasting receivers.
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            auto passer_by = broadcast.subscribe();
            std::vector<std::shared_ptr<const int>> batch;
            passer_by.receive(batch);
        }
    });
    // Starts only after all four receivers have subscribed; an item published earlier would be
    // missing from their totals.
    for (int i = 0; i < kItems; ++i) broadcast.publish(std::make_shared<const int>(i));
    for (auto& thread : threads) thread.join();

    for (int r = 0; r < kReceivers; ++r) {
        EXPECT_TRUE(ordered[r]) << r;
        EXPECT_EQ(seen[r], static_cast<std::uint64_t>(kItems)) << r;
    }
    EXPECT_EQ(broadcast.receiver_count(), static_cast<std::size_t>(kReceivers));
}

// push_back() returns true when it had to drop the oldest element. The pop_front() in the middle
// makes room, so 3 and 4 still fit and only 5 pushes out 2.
TEST(FixedRing, KeepsTheNewestInOrder) {
    FixedRing<int, 3> ring;
    EXPECT_FALSE(ring.push_back(1));
    EXPECT_FALSE(ring.push_back(2));
    EXPECT_EQ(ring.pop_front(), 1);
    EXPECT_FALSE(ring.push_back(3));
    EXPECT_FALSE(ring.push_back(4));
    EXPECT_TRUE(ring.push_back(5));  // full: 2 goes
    EXPECT_EQ(ring.to_vector(), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(ring[0], 3);
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.pop_front(), std::nullopt);
}

}  // namespace
}  // namespace brix::platform
