/*
 * Checks which descriptors EventPoll reports, using WakeEvents that the test signals and drains
 * itself. watch() ties a descriptor to a number, wait() returns the ready ones with that number,
 * and watching the same descriptor again replaces it.
 */
#include "platform/event_poll.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/wake_event.hpp"

namespace brix::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint64_t> tags_ready(EventPoll& events, std::chrono::milliseconds timeout) {
    std::vector<std::uint64_t> tags;
    for (const auto& event : events.wait(timeout)) tags.push_back(event.data.u64);
    // Sorted because the order in which ready descriptors are reported is not something to rely
    // on.
    std::ranges::sort(tags);
    return tags;
}

TEST(EventPollTest, ReportsEachReadableDescriptorUnderItsLatestTagUntilUnwatched) {
    EventPoll events;
    WakeEvent first;
    WakeEvent second;
    ASSERT_TRUE(events.watch(first.fd(), 1));
    ASSERT_TRUE(events.watch(second.fd(), 2));
    EXPECT_TRUE(tags_ready(events, 0ms).empty());

    first.signal();
    EXPECT_EQ(tags_ready(events, 1000ms), (std::vector<std::uint64_t>{1}));
    // Level-triggered: still there until drained.
    second.signal();
    EXPECT_EQ(tags_ready(events, 1000ms), (std::vector<std::uint64_t>{1, 2}));
    first.drain();
    EXPECT_EQ(tags_ready(events, 1000ms), (std::vector<std::uint64_t>{2}));

    // Watching again retags; an unwatched descriptor is silent, and unwatching twice is harmless.
    ASSERT_TRUE(events.watch(second.fd(), 7));
    // second is still signalled from before, so the new tag shows up without another signal.
    EXPECT_EQ(tags_ready(events, 1000ms), (std::vector<std::uint64_t>{7}));
    events.unwatch(second.fd());
    events.unwatch(second.fd());
    events.unwatch(-1);
    // second was never drained, so this silence comes from unwatch() alone.
    EXPECT_TRUE(tags_ready(events, 10ms).empty());
}

TEST(EventPollTest, RefusesADescriptorThatCannotBeWatched) {
    EventPoll events;
    EXPECT_FALSE(events.watch(-1, 1));
}

}  // namespace
}  // namespace brix::platform
