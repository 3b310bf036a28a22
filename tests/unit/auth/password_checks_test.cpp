/*
 * Exercises the pool that runs password checks in a limited number of places. A caller takes a
 * place at once with try_reserve or queues for one with reserve, then gives it up by calling run
 * with a check and a callback for the answer. Checks that block until released let the tests keep
 * places occupied, and short time limits force the refusal of waiters and the answer without a
 * result for overdue checks.
 */
#include "auth/password_checks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace brix::auth {
namespace {

using namespace std::chrono_literals;
using Place = PasswordChecks::Place;

// A check that holds its place until the test lets it go.
struct HeldCheck {
    // Shared ownership lets a check still running after its pool is gone keep what it uses. The
    // future below is taken from this promise, so the order of these members matters.
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

    PasswordChecks::Check check() const {
        // Captures copies of the shared handles, not this, so the callable does not depend on the
        // HeldCheck.
        return [released = released, ended = ended] {
            released.wait();
            *ended = true;
            return true;
        };
    }
};

TEST(PasswordChecks, AFewRunAtOnceOffTheCallersThreadAndEachGivesItsPlaceBackBeforeItsAnswer) {
    PasswordChecks checks;
    std::vector<Place> places;
    for (std::size_t i = 0; i < PasswordChecks::kConcurrent; ++i) places.push_back(checks.try_reserve().value());
    EXPECT_FALSE(checks.try_reserve());
    // A place dropped unused is free again.
    places.pop_back();
    places.push_back(checks.try_reserve().value());

    HeldCheck held;
    std::promise<std::thread::id> ran_on;
    std::promise<bool> free_after_check;
    std::move(places.back())
        .run(
            [&, check = held.check()]() mutable {
                ran_on.set_value(std::this_thread::get_id());
                return check();
            },
            [&](std::optional<bool> matched) {
                EXPECT_EQ(matched, true);
                free_after_check.set_value(checks.try_reserve().has_value());
            });
    // Waiting for the id also proves that the check has started and holds its place.
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
    // run() took the place over, so dropping the moved-from object must not free it while the
    // check is blocked.
    places.pop_back();
    EXPECT_FALSE(checks.try_reserve());
    held.release->set_value();
    EXPECT_TRUE(free_after_check.get_future().get());
}

TEST(PasswordChecks, WaitersGetAFreedPlaceFirstInLineFirstAndTheRestAreRefusedWhenTheirWaitEnds) {
    // Both limits are far longer than the test needs, so only freed places move the queue.
    PasswordChecks checks({.queue_wait = 10s, .overdue = 60s});
    std::vector<Place> places;
    while (auto place = checks.try_reserve()) places.push_back(std::move(*place));

    std::vector<std::string> granted;
    std::mutex mutex;
    const auto waiter = [&](std::string name) {
        return [&, name](std::optional<Place> place) {
            std::lock_guard lock(mutex);
            granted.push_back(name + (place ? "" : " refused"));
        };
    };
    // The guess queues first, yet the operator, reserved with true, is served before it.
    checks.reserve(false, waiter("guess"));
    checks.reserve(true, waiter("operator"));
    EXPECT_EQ(checks.waiting(), 2u);
    places.pop_back();
    places.pop_back();
    ASSERT_TRUE(test::eventually([&] { return checks.waiting() == 0; }));
    EXPECT_EQ(granted, (std::vector<std::string>{"operator", "guess"}));

    PasswordChecks short_waits({.queue_wait = 50ms, .overdue = 60s});
    while (auto place = short_waits.try_reserve()) places.push_back(std::move(*place));
    // Every place is taken and stays so, hence the callback gets no place after 50 ms.
    short_waits.reserve(true, waiter("late"));
    EXPECT_TRUE(test::eventually([&] {
        std::lock_guard lock(mutex);
        return granted.back() == "late refused";
    }));
}

TEST(PasswordChecks, ACheckPastItsTimeIsAnsweredAndGivesItsPlaceBackAndTheStopLeavesItRunning) {
    // Declared outside the block, as the callbacks and checks use these while the pool is being
    // destroyed or later.
    HeldCheck held;
    std::vector<std::optional<bool>> answers;
    std::mutex mutex;
    {
        PasswordChecks checks({.queue_wait = 10s, .overdue = 50ms});
        const auto answer = [&](std::optional<bool> matched) {
            std::lock_guard lock(mutex);
            answers.push_back(matched);
        };
        const auto answered = [&](std::size_t count) {
            return test::eventually([&] {
                std::lock_guard lock(mutex);
                return answers.size() == count;
            });
        };
        // Three that never end: two give their places back, the third keeps its own.
        for (int i = 0; i < 2; ++i) checks.try_reserve().value().run(held.check(), answer);
        ASSERT_TRUE(answered(2));
        checks.try_reserve().value().run(held.check(), answer);
        ASSERT_TRUE(answered(3));
        EXPECT_EQ(answers, (std::vector<std::optional<bool>>(3, std::nullopt)));
        // Exactly one place is free: the third overdue check still occupies the other.
        auto free = checks.try_reserve();
        ASSERT_TRUE(free);
        EXPECT_FALSE(checks.try_reserve());
    }
    // The checks went on past the stop, and end by themselves.
    EXPECT_FALSE(*held.ended);
    // Without this the blocked checks would wait forever.
    held.release->set_value();
    EXPECT_TRUE(test::eventually([&] { return held.ended->load(); }));
}

}  // namespace
}  // namespace brix::auth
