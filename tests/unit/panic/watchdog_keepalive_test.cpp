/*
 * Checks that a systemd watchdog ping is sent only when all loops have run the beats posted to
 * them. serve() hands the keepalive a function that posts one beat to each loop and returns how
 * many it posted; a later pulse() pings once that many have come back, and posts the next round
 * along with the ping. The fixture replaces time with a ManualClock, the loops with a queue turned
 * by hand, and systemd with a NotifyListener.
 */
#include "panic/watchdog_keepalive.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/manual_clock.hpp"
#include "support/notify_listener.hpp"

namespace brix::panic {
namespace {

using namespace std::chrono_literals;

// Two loops whose beats run when the test says so.
struct Loops {
    // Queues the beat twice, once per pretended loop, and returns 2, which is the number of beats
    // the keepalive then waits for.
    std::size_t post(const std::function<void()>& beat) {
        ++posts;
        queued.push_back(beat);
        queued.push_back(beat);
        return 2;
    }
    void turn(std::size_t beats) {
        for (std::size_t i = 0; i < beats && !queued.empty(); ++i) {
            // The beat runs while it is still in the vector, so it must not post here itself: a
            // push_back could move the element being called.
            queued.front()();
            queued.erase(queued.begin());
        }
    }
    std::vector<std::function<void()>> queued;
    int posts = 0;
};

class WatchdogKeepaliveTest : public ::testing::Test {
protected:
    WatchdogKeepaliveTest()
        : notify_(platform::SystemdNotify::open(listener_.name(), std::chrono::microseconds(10s)).value()),
          keepalive_(notify_) {}

    void serve() {
        keepalive_.serve([this](const std::function<void()>& beat) { return loops_.post(beat); });
    }
    void pulse(std::chrono::nanoseconds after) {
        clock_.advance(after);
        keepalive_.pulse(clock_.steady_now());
    }
    // Takes at most one message from the listener without waiting, so each call uses up one ping.
    bool pinged() const { return listener_.receive(0ms) == "WATCHDOG=1"; }

    // The order of declaration matters: notify_ is opened on the listener's name and keepalive_ is
    // built on notify_.
    test::NotifyListener listener_;
    platform::SystemdNotify notify_;
    WatchdogKeepalive keepalive_;
    test::ManualClock clock_;
    Loops loops_;
};

TEST_F(WatchdogKeepaliveTest, PingsOnlyWhileEveryLoopTurns) {
    // Half of the 10 s the fixture opens the notifier with.
    EXPECT_EQ(keepalive_.interval(), std::chrono::microseconds(5s));
    pulse(2s);
    EXPECT_TRUE(loops_.queued.empty()) << "beats before the server serves";
    EXPECT_FALSE(pinged());

    serve();
    pulse(2s);
    EXPECT_EQ(loops_.queued.size(), 2u);
    EXPECT_FALSE(pinged()) << "no beat has come back yet";
    loops_.turn(2);
    pulse(2s);
    EXPECT_TRUE(pinged());

    // One loop stuck: no ping however long, and no beats piling up on the other.
    loops_.turn(1);
    for (int i = 0; i < 5; ++i) pulse(2s);
    EXPECT_FALSE(pinged());
    // The ping before queued two fresh beats and one of them has run. The five pulses add none
    // while that round is unfinished.
    EXPECT_EQ(loops_.queued.size(), 1u);
    loops_.turn(1);
    pulse(2s);
    EXPECT_TRUE(pinged());

    keepalive_.stop();
    loops_.turn(2);
    pulse(10s);
    EXPECT_FALSE(pinged()) << "the server is gone";
}

TEST_F(WatchdogKeepaliveTest, AtMostOnePingAndOneRoundOfBeatsAnInterval) {
    serve();
    int pings = 0;
    for (int second = 1; second <= 20; ++second) {
        pulse(1s);
        loops_.turn(2);
        pings += pinged() ? 1 : 0;
    }
    // Beats are first seen back at second 2, then pings at 2, 7, 12 and 17; the pulses between
    // post no beats, so an idle server wakes for them once an interval.
    EXPECT_EQ(pings, 4);
    // One round at second 1, before any ping, then one with each of the four pings.
    EXPECT_EQ(loops_.posts, 5);
}

TEST(WatchdogKeepalive, WithoutTheWatchdogNothingIsPosted) {
    const test::NotifyListener listener;
    const auto notify = platform::SystemdNotify::open(listener.name(), std::nullopt).value();
    WatchdogKeepalive keepalive(notify);
    Loops loops;
    keepalive.serve([&](const std::function<void()>& beat) { return loops.post(beat); });
    keepalive.pulse(Clock::Steady{});
    keepalive.pulse(Clock::Steady{} + 10s);
    EXPECT_TRUE(loops.queued.empty());
    EXPECT_EQ(listener.receive(0ms), std::nullopt);
}

}  // namespace
}  // namespace brix::panic
