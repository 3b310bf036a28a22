#include "services/branding/change_rate_limiter.hpp"

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"

namespace brix::branding {
namespace {

using namespace std::chrono_literals;

class ChangeRateLimiterTest : public testing::Test {
protected:
    std::optional<std::uint64_t> upload(std::optional<std::string_view> address = "192.0.2.7") {
        return limiter_.check(address, kLogoUploadAction);
    }

    test::ManualClock clock_;
    ChangeRateLimiter limiter_{clock_};
};

TEST_F(ChangeRateLimiterTest, SixChangesPerMinuteThenTheWaitForTheOldest) {
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(upload(), std::nullopt) << i;
        clock_.advance(2s);
    }
    clock_.advance(13500ms);  // the oldest is now 25.5 s old
    EXPECT_EQ(upload(), 34u);
    // Refused calls are not counted and do not lengthen the wait.
    clock_.advance(20s);
    EXPECT_EQ(upload(), 14u);
    clock_.advance(14s);
    EXPECT_EQ(upload(), 1u);  // 0.5 s left rounds down, but never below 1
    clock_.advance(500ms);    // the oldest is exactly 60 s old: it no longer counts
    EXPECT_EQ(upload(), std::nullopt);
    EXPECT_EQ(upload(), 2u);  // the second change (at 2 s) is 58 s old
}

TEST_F(ChangeRateLimiterTest, KeysAreActionAndAddress) {
    for (int i = 0; i < 6; ++i) ASSERT_EQ(upload(), std::nullopt);
    EXPECT_TRUE(upload());
    EXPECT_EQ(limiter_.check("192.0.2.7", kLogoResetAction), std::nullopt);
    EXPECT_EQ(upload("192.0.2.8"), std::nullopt);
    EXPECT_EQ(upload("::1"), std::nullopt);

    // Connections without a peer address share one key.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(upload(std::nullopt), std::nullopt);
    EXPECT_TRUE(upload(std::nullopt));
    EXPECT_TRUE(upload("unknown"));
}

TEST_F(ChangeRateLimiterTest, InstantsInTheFutureMeanTheFullWait) {
    for (int i = 0; i < 6; ++i) ASSERT_EQ(upload(), std::nullopt);
    clock_.advance(-5s);  // the clock steps back
    EXPECT_EQ(upload(), 60u);
}

TEST(ChangeRateLimiter, RefusalText) {
    EXPECT_EQ(rate_limited_message(17), "Branding changes are rate-limited. Try again in 17s.");
}

}  // namespace
}  // namespace brix::branding
