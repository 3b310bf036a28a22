#include "startup/threads_left.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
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

// Every thread the server starts carries a name of its own; one that still bears the process's
// name was started by a runtime or library (a sanitizer's, for one) and is not the server's to end.
std::vector<std::string> unexpected_threads(std::initializer_list<std::string_view> expected) {
    std::array<char, 16> own{};
    ::pthread_getname_np(::pthread_self(), own.data(), own.size());
    auto names = platform::other_thread_names();
    std::erase(names, std::string(own.data()));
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
