#include "auth/password_checks.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace brix::auth {
namespace {

TEST(PasswordChecks, AFewRunAtOnceOffTheCallersThreadAndEachGivesItsPlaceBack) {
    PasswordChecks checks;
    std::vector<PasswordChecks::Place> places;
    for (std::size_t i = 0; i < PasswordChecks::kConcurrent; ++i) places.push_back(checks.try_reserve().value());
    EXPECT_FALSE(checks.try_reserve());
    // A place dropped unused is free again.
    places.pop_back();
    places.push_back(checks.try_reserve().value());

    // A running check keeps its place until it returns.
    std::promise<void> finish;
    std::promise<std::thread::id> ran_on;
    std::promise<bool> free_after_check;
    std::move(places.back())
        .run(
            [&] {
                ran_on.set_value(std::this_thread::get_id());
                finish.get_future().wait();
            },
            [&] { free_after_check.set_value(checks.try_reserve().has_value()); });
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
    places.pop_back();
    EXPECT_FALSE(checks.try_reserve());
    finish.set_value();
    // What follows the check (the answer) finds its place free again.
    EXPECT_TRUE(free_after_check.get_future().get());
}

}  // namespace
}  // namespace brix::auth
