#include "startup/threads_left.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "clock/clock.hpp"
#include "logger/process_log.hpp"
#include "platform/process_threads.hpp"

namespace brix::startup {
namespace {

// A joined thread leaves the kernel's list a moment after the join has returned.
constexpr auto kPatience = std::chrono::seconds(2);
constexpr auto kLookEvery = std::chrono::milliseconds(10);

std::vector<std::string> unexpected_threads(std::initializer_list<std::string_view> expected) {
    auto names = platform::other_thread_names();
    for (const auto name : expected) {
        if (auto found = std::ranges::find(names, name); found != names.end()) names.erase(found);
    }
    return names;
}

}  // namespace

void report_threads_left(std::initializer_list<std::string_view> expected) {
    const auto log = log::target("brix_server");
    const Clock& clock = system_clock();
    const auto give_up = clock.steady_now() + kPatience;
    auto left = unexpected_threads(expected);
    while (!left.empty() && clock.steady_now() < give_up) {
        clock.wait_for(kLookEvery, {});
        left = unexpected_threads(expected);
    }
    if (left.empty())
        log->info("shutdown: every background thread has ended");
    else
        log->warn("shutdown: threads still running: {}", fmt::join(left, ", "));
}

}  // namespace brix::startup
