#include "stream/push_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace brix::stream {
namespace {

std::vector<int> drain(PushQueue<int>& queue) {
    std::vector<int> items;
    while (!queue.empty()) items.push_back(queue.pop());
    return items;
}

TEST(PushQueue, FullQueueDropsTheOldestOrRefusesAsItsPolicySays) {
    struct Case {
        Overflow overflow;
        std::vector<Pushed> results;
        std::vector<int> kept;
        std::uint64_t drops;
    };
    const Case cases[] = {
        {Overflow::kDropOldest,
         {Pushed::kQueued, Pushed::kQueued, Pushed::kQueued, Pushed::kDroppedOldest, Pushed::kDroppedOldest},
         {3, 4, 5},
         2},
        {Overflow::kClose,
         {Pushed::kQueued, Pushed::kQueued, Pushed::kQueued, Pushed::kFull, Pushed::kFull},
         {1, 2, 3},
         0},
    };
    for (const auto& c : cases) {
        PushQueue<int> queue({.capacity = 3, .overflow = c.overflow});
        std::vector<Pushed> results;
        for (int item = 1; item <= 5; ++item) results.push_back(queue.push(item));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(queue.drops(), c.drops);
        EXPECT_EQ(drain(queue), c.kept);
        // Room made by taking items is used again before anything is dropped.
        EXPECT_EQ(queue.push(6), Pushed::kQueued);
        EXPECT_EQ(queue.drops(), c.drops);
    }
}

TEST(PushQueue, ZeroCapacityStillHoldsOneItem) {
    PushQueue<int> queue({.capacity = 0, .overflow = Overflow::kDropOldest});
    EXPECT_EQ(queue.push(1), Pushed::kQueued);
    EXPECT_EQ(queue.push(2), Pushed::kDroppedOldest);
    EXPECT_EQ(drain(queue), std::vector<int>{2});
}

// The owner pushes while another thread reads the drop count, as a status route would.
TEST(PushQueue, DropsReadFromAnotherThread) {
    PushQueue<SharedBytes> queue({.capacity = 4, .overflow = Overflow::kDropOldest});
    const auto frame = std::make_shared<const Bytes>(Bytes{0xfd, 0x09});
    std::jthread reader([&](std::stop_token stop) {
        std::uint64_t last = 0;
        while (!stop.stop_requested()) {
            const auto now = queue.drops();
            EXPECT_GE(now, last);
            last = now;
        }
    });
    for (int i = 0; i < 10000; ++i) queue.push(frame);
    reader.request_stop();
    reader.join();
    EXPECT_EQ(queue.drops(), 10000u - 4u);
    EXPECT_EQ(frame.use_count(), 5);  // four queued pointers to one buffer, and ours
}

}  // namespace
}  // namespace brix::stream
