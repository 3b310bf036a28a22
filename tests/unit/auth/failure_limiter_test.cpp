/*
 * Exercises the limiter that counts failures per key in a fixed window of 60 seconds and locks a
 * key at the fifth. Failures come in directly through record_failure, or ahead of time through
 * reserve, whose result release needs to take the count back. The tests move a manual clock to the
 * edges of the window, and use threads to show that counts are neither lost nor exceeded. The last
 * group fills the table to its capacity, where new keys are refused while tracked ones go on as
 * before.
 */
#include "auth/failure_limiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace brix::auth {
namespace {

using namespace std::chrono_literals;

class FailureLimiterTest : public testing::Test {
protected:
    // The clock stands still during the loop, so the failures share one instant.
    void fail(std::string_view key, int times) {
        for (int i = 0; i < times; ++i) limiter_.record_failure(key);
    }

    test::ManualClock clock_;
    // Declared after clock_, which it is built from and must not outlive.
    FailureLimiter limiter_{clock_};
};

TEST_F(FailureLimiterTest, FifthFailureLocks) {
    // No value means that nothing is tracked for the key, which differs from 0, the answer for a
    // locked key.
    EXPECT_EQ(limiter_.attempts_remaining("ip:10.0.0.1"), std::nullopt);
    fail("ip:10.0.0.1", 4);
    EXPECT_EQ(limiter_.attempts_remaining("ip:10.0.0.1"), 1u);
    EXPECT_FALSE(limiter_.is_rate_limited("ip:10.0.0.1"));
    fail("ip:10.0.0.1", 1);
    EXPECT_EQ(limiter_.attempts_remaining("ip:10.0.0.1"), 0u);
    EXPECT_TRUE(limiter_.is_rate_limited("ip:10.0.0.1"));
    // Failures six and seven must leave the count at 0 rather than take an unsigned number below
    // it.
    fail("ip:10.0.0.1", 2);
    EXPECT_EQ(limiter_.attempts_remaining("ip:10.0.0.1"), 0u);
}

TEST_F(FailureLimiterTest, WindowIsFixedFromTheFirstFailure) {
    // Failures fall at 0, 10, 20, 30 and 40 s. The check before each one shows that four do not
    // lock, and skipping the last advance leaves the clock at 40 s.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(limiter_.is_rate_limited("k"));
        limiter_.record_failure("k");
        if (i < 4) clock_.advance(10s);
    }
    EXPECT_TRUE(limiter_.is_rate_limited("k"));  // 40 s after the first failure
    // This reaches 59.999 s after the first failure; one more millisecond makes the full 60 s and
    // frees the key.
    clock_.advance(19'999ms);
    EXPECT_TRUE(limiter_.is_rate_limited("k"));  // later failures did not extend the window
    clock_.advance(1ms);
    EXPECT_FALSE(limiter_.is_rate_limited("k"));
    EXPECT_EQ(limiter_.attempts_remaining("k"), std::nullopt);
}

TEST_F(FailureLimiterTest, FailuresInOneWindowAreForgottenTogether) {
    limiter_.record_failure("k");
    clock_.advance(59s);
    limiter_.record_failure("k");
    EXPECT_EQ(limiter_.attempts_remaining("k"), 3u);
    // Now 60 s after the first failure but only 1 s after the second: both go, and the next
    // failure opens a fresh window with 5 - 1 = 4 left.
    clock_.advance(1s);
    EXPECT_EQ(limiter_.attempts_remaining("k"), std::nullopt);
    limiter_.record_failure("k");
    EXPECT_EQ(limiter_.attempts_remaining("k"), 4u);
}

TEST_F(FailureLimiterTest, RetryAfterCountsDownTheLockedWindow) {
    fail("locked", 5);
    fail("four", 4);
    // 60 - 10.4 leaves 49.6 s, which is rounded up to 50 so that a client waiting that long does
    // not come back early.
    clock_.advance(10'400ms);
    EXPECT_EQ(limiter_.retry_after_secs("locked"), 50u);
    EXPECT_EQ(limiter_.retry_after_secs("four"), 0u);
    EXPECT_EQ(limiter_.retry_after_secs("untracked"), 0u);
    clock_.advance(50s);
    EXPECT_EQ(limiter_.retry_after_secs("locked"), 0u);
}

TEST_F(FailureLimiterTest, ClockBehindTheWindowStartKeepsTheEntry) {
    fail("k", 5);
    // Plain subtraction would give 65 s to wait; the answer is held to the window's 60 s, and the
    // lock stays.
    clock_.advance(-5s);
    EXPECT_EQ(limiter_.retry_after_secs("k"), 60u);
    EXPECT_TRUE(limiter_.is_rate_limited("k"));
}

TEST_F(FailureLimiterTest, ClearForgetsAKeyAtOnce) {
    fail("k", 5);
    limiter_.clear_failures("k");
    EXPECT_FALSE(limiter_.is_rate_limited("k"));
    EXPECT_EQ(limiter_.attempts_remaining("k"), std::nullopt);
    // Clearing an unknown key is allowed and must not start tracking it.
    limiter_.clear_failures("never-seen");
    EXPECT_EQ(limiter_.attempts_remaining("never-seen"), std::nullopt);
}

TEST_F(FailureLimiterTest, KeysAreComparedByteForByte) {
    // The other two keys differ only in letter case and in a trailing space, so any folding or
    // trimming would lock them too.
    fail("ipu:1.2.3.4|Ann", 5);
    EXPECT_TRUE(limiter_.is_rate_limited("ipu:1.2.3.4|Ann"));
    EXPECT_FALSE(limiter_.is_rate_limited("ipu:1.2.3.4|ann"));
    EXPECT_FALSE(limiter_.is_rate_limited("ipu:1.2.3.4|Ann "));
}

TEST_F(FailureLimiterTest, AReservationCountsOnEveryKeyAtOnceAndIsTakenBackUnlessSettled) {
    const std::vector<std::string> keys{"ip:10.0.0.1", "ipu:10.0.0.1|admin"};
    auto windows = limiter_.reserve(keys);
    ASSERT_TRUE(windows);
    EXPECT_EQ(limiter_.attempts_remaining(keys[0]), 4u);
    EXPECT_EQ(limiter_.attempts_remaining(keys[1]), 4u);
    limiter_.release(keys, *windows);
    EXPECT_EQ(limiter_.attempts_remaining(keys[0]), std::nullopt);

    // A locked key refuses the whole reservation and counts nothing on the other.
    fail(keys[1], 5);
    // The free key comes first in the list, so it would show a count if keys were counted before
    // all of them had been checked.
    EXPECT_FALSE(limiter_.reserve(keys));
    EXPECT_EQ(limiter_.attempts_remaining(keys[0]), std::nullopt);

    // A reservation whose window ended leaves the next window alone.
    limiter_.clear_failures(keys[1]);
    windows = limiter_.reserve(keys);
    ASSERT_TRUE(windows);
    clock_.advance(60s);
    // These two failures open a new window for the first key. Were the old reservation taken back
    // from it, 4 attempts would remain instead of 3.
    fail(keys[0], 2);
    limiter_.release(keys, *windows);
    EXPECT_EQ(limiter_.attempts_remaining(keys[0]), 3u);
    EXPECT_EQ(limiter_.attempts_remaining(keys[1]), std::nullopt);
}

TEST_F(FailureLimiterTest, ConcurrentReservationsStopAtTheThreshold) {
    const std::vector<std::string> keys{"pw:10.0.0.2"};
    std::atomic<int> granted = 0;
    std::vector<std::thread> threads;
    // All threads compete for one key. Checking and counting must be a single step, or more than
    // five could pass the check before any was counted.
    for (int i = 0; i < 32; ++i) threads.emplace_back([&] { granted += limiter_.reserve(keys) ? 1 : 0; });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(granted, 5);
    EXPECT_TRUE(limiter_.is_rate_limited(keys[0]));
}

TEST_F(FailureLimiterTest, FullTableFailsClosedForNewKeysOnly) {
    // Distinct keys fill every slot; the extra failure on ip:0 then lands on an existing entry and
    // needs no room.
    for (std::size_t i = 0; i < FailureLimiter::kCapacity; ++i) limiter_.record_failure("ip:" + std::to_string(i));
    limiter_.record_failure("ip:0");

    // Capture starts after the filling. Of the calls that follow, is_rate_limited, record_failure
    // and reserve log one line each, while the two queries log none.
    test::LogCapture log("brix_server::api::auth");
    EXPECT_TRUE(limiter_.is_rate_limited("ip:new"));
    limiter_.record_failure("ip:new");
    EXPECT_EQ(limiter_.attempts_remaining("ip:new"), std::nullopt);
    EXPECT_EQ(limiter_.retry_after_secs("ip:new"), 0u);
    EXPECT_FALSE(limiter_.reserve(std::vector<std::string>{"ip:0", "ip:new"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warning rate-limit map at cap (4096); failing closed on new key",
                               "warning rate-limit map at cap (4096); refusing to track new key. Existing keys "
                               "continue to enforce limits.",
                               "warning rate-limit map at cap (4096); failing closed on new key",
                           }));

    // Tracked keys keep working while the table is full, reservations included.
    EXPECT_FALSE(limiter_.is_rate_limited("ip:0"));
    EXPECT_EQ(limiter_.attempts_remaining("ip:0"), 3u);
    EXPECT_TRUE(limiter_.reserve(std::vector<std::string>{"ip:0"}));
    EXPECT_EQ(limiter_.attempts_remaining("ip:0"), 2u);

    // Room comes back when the window has passed.
    clock_.advance(60s);
    // Every entry is past its window by now, so the new key is no longer refused and can be
    // tracked.
    EXPECT_FALSE(limiter_.is_rate_limited("ip:new"));
    limiter_.record_failure("ip:new");
    EXPECT_EQ(limiter_.attempts_remaining("ip:new"), 4u);
}

TEST_F(FailureLimiterTest, ConcurrentFailuresAreAllCounted) {
    constexpr int kThreads = 8;
    // 8 threads with 400 keys each, plus the shared one, make 3201 entries. That must stay below
    // the cap of 4096, or new keys would be refused and their counts missing.
    constexpr int kKeysPerThread = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int round = 0; round < 2; ++round) {
                for (int k = 0; k < kKeysPerThread; ++k) {
                    limiter_.record_failure("shared");
                    limiter_.record_failure("t" + std::to_string(t) + ":" + std::to_string(k));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysPerThread; ++k) {
            // Two rounds give each key two failures, so 5 - 2 = 3 remain; a lost update would
            // leave 4.
            ASSERT_EQ(limiter_.attempts_remaining("t" + std::to_string(t) + ":" + std::to_string(k)), 3u);
        }
    }
    EXPECT_TRUE(limiter_.is_rate_limited("shared"));
}

}  // namespace
}  // namespace brix::auth
