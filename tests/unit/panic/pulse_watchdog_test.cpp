/*
 * Drives a PulseWatchdog by hand: each test advances a ManualClock, calls tick() and compares the
 * text it returns, so no real time passes. A tick() measures the time since the previous wake-up,
 * or since construction for the first one, and returns a stall line, an alive line, both in that
 * order, or an empty string. Tick numbers start at 0 and rise by one with each call, so the tests
 * have to count calls as carefully as time.
 */
#include "panic/pulse_watchdog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/manual_clock.hpp"

namespace brix::panic {
namespace {

using namespace std::chrono;

TEST(PulseWatchdog, StallOnlyAboveThreeSeconds) {
    struct Case {
        nanoseconds overrun;  // how much later than the period the wake-up came
        std::string stall;
    };
    // The limit is strict: with the 2 s period, a sleep of exactly 3 s is no stall, while 3 s and
    // 1 ns is one, although it prints as 3000ms because the line drops the fraction of a
    // millisecond.
    const Case cases[] = {
        {0ns, ""},
        {1s, ""},
        {1s + 1ns,
         "[zub-pulse] STALL DETECTED tick=0 slept_for=3000ms (expected ~2000ms) \u2014 process was not "
         "scheduled\n"},
        {1001ms,
         "[zub-pulse] STALL DETECTED tick=0 slept_for=3001ms (expected ~2000ms) \u2014 process was not "
         "scheduled\n"},
    };
    for (const auto& c : cases) {
        test::ManualClock clock(sys_days{year{2026} / 3 / 1});
        PulseWatchdog watchdog(clock);
        clock.advance(2s + c.overrun);
        // Read after the advance, so that it is the same instant tick() sees.
        const auto unix_ms = duration_cast<milliseconds>(clock.system_now().time_since_epoch()).count();
        EXPECT_EQ(watchdog.tick(), c.stall + "[zub-pulse] alive tick=0 unix_ms=" + std::to_string(unix_ms) + "\n");
    }
}

TEST(PulseWatchdog, AliveAtTickZeroThenEveryThirtieth) {
    test::ManualClock clock;
    PulseWatchdog watchdog(clock);
    std::vector<int> alive_ticks;
    for (int tick = 0; tick <= 61; ++tick) {
        clock.advance(PulseWatchdog::kPeriod);
        const auto lines = watchdog.tick();
        if (!lines.empty()) {
            EXPECT_TRUE(lines.starts_with("[zub-pulse] alive tick=" + std::to_string(tick) + " ")) << lines;
            alive_ticks.push_back(tick);
        }
    }
    EXPECT_EQ(alive_ticks, (std::vector<int>{0, 30, 60}));
}

TEST(PulseWatchdog, StallCountsFromThePreviousWakeUp) {
    test::ManualClock clock;
    PulseWatchdog watchdog(clock);
    clock.advance(2s);
    watchdog.tick();
    clock.advance(5s);
    EXPECT_TRUE(watchdog.tick().starts_with("[zub-pulse] STALL DETECTED tick=1 slept_for=5000ms"));
    clock.advance(2s);
    EXPECT_EQ(watchdog.tick(), "");  // measured from the late wake-up, not from the start
}

// Under a watchdog that wants to hear more often than every 2 s the pulse wakes faster; a stall
// keeps its one-second margin and the alive line its minute.
TEST(PulseWatchdog, AShorterPeriodKeepsTheMarginAndTheMinute) {
    test::ManualClock clock;
    PulseWatchdog watchdog(clock, 500ms);
    // 500 ms of period plus the one-second margin is exactly 1500 ms, which still passes; the 1501
    // ms below does not.
    clock.advance(1500ms);
    EXPECT_FALSE(watchdog.tick().starts_with("[zub-pulse] STALL"));
    clock.advance(1501ms);
    EXPECT_TRUE(watchdog.tick().starts_with(
        "[zub-pulse] STALL DETECTED tick=1 slept_for=1501ms (expected ~500ms) \u2014 process was not scheduled\n"));
    std::vector<int> alive_ticks;
    for (int tick = 2; tick <= 240; ++tick) {
        clock.advance(500ms);
        if (watchdog.tick().starts_with("[zub-pulse] alive")) alive_ticks.push_back(tick);
    }
    // A minute at 500 ms is 120 ticks, where the 2 s period needs 30.
    EXPECT_EQ(alive_ticks, (std::vector<int>{120, 240}));
}

}  // namespace
}  // namespace brix::panic
