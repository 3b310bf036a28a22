/*
 * Checks the bounded queue between the producers of MAVLink frames and the link thread that sends
 * them. Producers push, the link thread pops and then reports the outcome with record_sent or
 * record_error, and stats() shows counters and times for both sides. When 32 frames wait, a push
 * discards the oldest one. A manual clock makes the times exact, and a log capture holds the
 * overflow warnings.
 */
#include "services/telemetry/link/mavlink_tx_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace brix::telemetry {
namespace {

constexpr const char* kTarget = "brix_server::services::telemetry";

// The second byte tells frames apart, so a pop shows which one came out.
Frame frame_of(std::uint8_t tag) {
    return Frame{0xFD, tag};
}

TEST(MavlinkTxQueue, AFullQueueDropsItsOldestFrameAndWarnsNowAndThen) {
    test::ManualClock clock;
    MavlinkTxQueue queue(clock);
    test::LogCapture log(kTarget);
    // Fills the queue to its limit exactly, which must not yet drop or warn.
    for (int i = 0; i < 32; ++i) queue.push(frame_of(static_cast<std::uint8_t>(i)));
    EXPECT_EQ(queue.stats().dropped, 0u);
    EXPECT_TRUE(log.lines().empty());

    // Moves the clock away from the time of the earlier pushes, so that last_queued_unix_s must
    // come from the push below.
    clock.advance(std::chrono::seconds(3));
    queue.push(frame_of(32));  // the 33rd without a drain
    const auto stats = queue.stats();
    EXPECT_EQ(stats.dropped, 1u);
    EXPECT_EQ(stats.queued, 33u);
    EXPECT_EQ(stats.last_queued_unix_s, unix_seconds(clock.system_now()));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning MAVLink TX queue overflow: 1 frames dropped so far"}));
    // Frame 0 was dropped, so 1 to 32 remain and leave in the order they came.
    for (int expected = 1; expected <= 32; ++expected)
        EXPECT_EQ(queue.pop(), frame_of(static_cast<std::uint8_t>(expected)));
    EXPECT_EQ(queue.pop(), std::nullopt);

    // Drops 2 to 100 after the one above: 2 to 5 warn, 6 to 49 do not, 50 and 100 do.
    for (int i = 0; i < 32 + 99; ++i) queue.push(frame_of(0));
    // The queue was empty, so 32 of the 131 pushes refill it and the other 99 drop one frame each,
    // raising the count from 1 to 100. The capture still holds the first warning, hence the 1 in
    // the list.
    std::vector<std::string> expected;
    for (int dropped : {1, 2, 3, 4, 5, 50, 100}) {
        expected.push_back(fmt::format("warning MAVLink TX queue overflow: {} frames dropped so far", dropped));
    }
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(queue.stats().dropped, 100u);
}

TEST(MavlinkTxQueue, TheLinkThreadsOutcomesAndAClearedQueue) {
    test::ManualClock clock;
    MavlinkTxQueue queue(clock);
    // 40 pushes drop 8 frames, which gives clear() a non-zero drop count to reset.
    for (int i = 0; i < 40; ++i) queue.push(frame_of(1));
    clock.advance(std::chrono::seconds(10));
    queue.record_sent();
    queue.record_sent();
    const auto sent_at = unix_seconds(clock.system_now());
    // The gap between the last send and the error shows that each outcome keeps its own time.
    clock.advance(std::chrono::seconds(5));
    queue.record_error();
    auto stats = queue.stats();
    EXPECT_EQ(stats.sent, 2u);
    EXPECT_EQ(stats.last_sent_unix_s, sent_at);
    EXPECT_EQ(stats.errors, 1u);
    EXPECT_EQ(stats.last_error_unix_s, sent_at + 5);

    // Clearing removes the waiting frames and also resets the counters and times.
    queue.clear();
    stats = queue.stats();
    for (auto value : {stats.dropped, stats.queued, stats.sent, stats.errors, stats.last_queued_unix_s,
                       stats.last_sent_unix_s, stats.last_error_unix_s}) {
        EXPECT_EQ(value, 0u);
    }
    EXPECT_EQ(queue.pop(), std::nullopt);
}

// Several producers and the draining link thread at once: nothing is lost unaccounted and each
// producer's frames leave in the order it queued them.
TEST(MavlinkTxQueue, ConcurrentProducersAndOneConsumer) {
    constexpr int kProducers = 4;
    constexpr int kFrames = 5000;
    test::ManualClock clock;
    MavlinkTxQueue queue(clock);
    test::LogCapture log(kTarget);

    std::atomic<int> producing{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // p is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them, as they are joined below.
        producers.emplace_back([&, p] {
            for (int i = 0; i < kFrames; ++i) {
                // The frame carries its producer and a 16-bit index, high byte first: 4999 is
                // 0x1387 and travels as 0x13, 0x87.
                queue.push(Frame{static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(i >> 8),
                                 static_cast<std::uint8_t>(i & 0xFF)});
            }
            --producing;
        });
    }
    std::uint64_t popped = 0;
    // Starts below the first index, so that index 0 counts as in order.
    std::vector<int> last(kProducers, -1);
    bool ordered = true;
    auto drain = [&] {
        while (auto frame = queue.pop()) {
            const int index = ((*frame)[1] << 8) | (*frame)[2];
            // Indices must rise but may skip, since dropped frames leave gaps.
            ordered = ordered && index > last[(*frame)[0]];
            last[(*frame)[0]] = index;
            queue.record_sent();
            ++popped;
        }
    };
    while (producing.load() > 0) drain();
    for (auto& producer : producers) producer.join();
    // Frames can arrive after the last drain in the loop found the queue empty, so the rest is
    // taken out once no producer runs.
    drain();

    const auto stats = queue.stats();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(stats.queued, static_cast<std::uint64_t>(kProducers * kFrames));
    // Each queued frame was either popped or counted as dropped, 20000 in all.
    EXPECT_EQ(popped + stats.dropped, stats.queued);
    EXPECT_EQ(stats.sent, popped);
}

}  // namespace
}  // namespace brix::telemetry
