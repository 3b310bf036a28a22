/*
 * Tests a limiter that lets a fixed number of callers in at once. try_enter() returns a Place, or
 * nothing when the lane is full, and never waits; destroying the Place gives the room back.
 */
#include "platform/lane.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brix::platform {
namespace {

TEST(Lane, TurnsAwayCallersPastItsWidthUntilAPlaceIsGivenBack) {
    Lane lane(2);
    std::vector<Lane::Place> inside;
    for (int i = 0; i < 2; ++i) {
        auto place = lane.try_enter();
        ASSERT_TRUE(place);
        inside.push_back(std::move(*place));
    }
    EXPECT_FALSE(lane.try_enter());
    EXPECT_FALSE(lane.try_enter()) << "a refusal takes no place";
    inside.pop_back();
    auto again = lane.try_enter();
    EXPECT_TRUE(again);
    EXPECT_FALSE(lane.try_enter());
}

TEST(Lane, AMovedPlaceIsGivenBackOnce) {
    Lane lane(1);
    {
        auto place = lane.try_enter();
        ASSERT_TRUE(place);
        const Lane::Place moved(std::move(*place));
        place.reset();  // the moved-from place gives nothing back
        EXPECT_FALSE(lane.try_enter());
    }
    auto first = lane.try_enter();
    EXPECT_TRUE(first);
    // Had the move given the place back twice, a second caller would get in here.
    EXPECT_FALSE(lane.try_enter());
}

}  // namespace
}  // namespace brix::platform
