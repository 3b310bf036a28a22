/*
 * Steps LoadHistory through time with a manual clock. One test runs the sampler loop in a thread
 * and releases it wait by wait; the other calls sample_pass directly to overfill the ring.
 */
#include "services/system/load_history.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/manual_clock.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::system {
namespace {

using namespace std::chrono_literals;

TEST(LoadHistory, SamplerTakesItsFirstSampleAboutThreeSecondsAfterTheBaseline) {
    test::TempDir root;
    test::TempDir proc;
    test::ScopedEnv env;
    env.set("ZUB_ARCH", "aarch64");
    proc.write("stat", "cpu  100 0 100 800 0 0 0 0\n");
    root.write("sys/class/thermal/thermal_zone0/temp", "45000\n");
    test::ManualClock clock;
    LoadHistory history;
    std::stop_source stop;
    std::jthread sampler([&] { history.run_sampler(Paths(root.path()), proc.path(), clock, stop.get_token()); });

    // Each advance comes after the sampler has begun its next wait, so no time passes that the
    // loop has not yet asked for.
    ASSERT_TRUE(clock.await_waits_begun(1, 10s));
    clock.advance(200ms);
    ASSERT_TRUE(clock.await_waits_begun(2, 10s));
    EXPECT_TRUE(history.snapshot().empty());  // nothing stored at 0.2 s
    proc.write("stat", "cpu  400 0 100 1500 0 0 0 0\n");
    clock.advance(3s);
    ASSERT_TRUE(clock.await_waits_begun(3, 10s));
    const auto samples = history.snapshot();
    ASSERT_EQ(samples.size(), 1u);
    // The total grows from 1000 to 2000 ticks and idle by 700, so 300 of 1000 were busy.
    EXPECT_FLOAT_EQ(samples[0].cpu_pct, 30.0f);  // over the time since the baseline
    EXPECT_EQ(samples[0].temp_c, 45.0f);
    EXPECT_EQ(
        samples[0].unix_ms,
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count()));
    // The thread's destructor joins but signals only the jthread's own stop source. The loop
    // listens to this one, so without the request the join would not return.
    stop.request_stop();
}

TEST(LoadHistory, TheRingKeepsTheNewest1200) {
    test::TempDir root;
    test::TempDir proc;
    test::ScopedEnv env;
    env.set("ZUB_ARCH", "aarch64");  // no temperature source at all
    test::ManualClock clock;
    LoadHistory history;
    device::CpuTimes previous;
    // One pass more than the ring holds, so exactly the first sample is pushed out.
    for (int i = 0; i < 1201; ++i) {
        history.sample_pass(Paths(root.path()), proc.path(), previous, clock);
        clock.advance(3s);
    }
    const auto samples = history.snapshot();
    ASSERT_EQ(samples.size(), LoadHistory::kCapacity);
    EXPECT_EQ(samples.front().unix_ms + 3000, samples[1].unix_ms);
    // The clock moved 1201 times, so this is the time of the first pass. The oldest sample left is
    // the second, 3 s later.
    const auto first_taken = clock.system_now() - 1201 * 3s;
    EXPECT_EQ(
        samples.front().unix_ms,
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>((first_taken + 3s).time_since_epoch()).count()));
    for (const auto& sample : samples) EXPECT_EQ(sample.temp_c, std::nullopt);
}

}  // namespace
}  // namespace brix::system
