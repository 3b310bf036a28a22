/*
 * Keeps a sliding window of allowed changes for each action and address. check drops expired
 * instants from the whole table, then either records the new change or works out how long the
 * caller must wait. Sweeping, counting and recording happen under one lock, so two simultaneous
 * calls cannot both take the last free place.
 */
#include "services/branding/change_rate_limiter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace brix::branding {
namespace {

constexpr std::chrono::seconds kWindow{60};
constexpr std::size_t kMaxChanges = 6;

}  // namespace

std::optional<std::uint64_t> ChangeRateLimiter::check(std::optional<std::string_view> client_address,
                                                      std::string_view action) {
    const auto now = clock_.steady_now();
    const std::string key = fmt::format("{}:{}", action, client_address.value_or("unknown"));

    const std::lock_guard lock(mutex_);
    // Instants later than now (the clock is monotonic, so only in tests) are kept.
    for (auto it = allowed_.begin(); it != allowed_.end();) {
        auto& instants = it->second;
        // An instant exactly 60 seconds old has already left the window.
        std::erase_if(instants, [&](Clock::Steady t) { return t <= now && now - t >= kWindow; });
        it = instants.empty() ? allowed_.erase(it) : std::next(it);
    }

    // Creates an empty entry for a new key; it is below the limit, so it receives its first
    // instant further down.
    auto& instants = allowed_[key];
    if (instants.size() >= kMaxChanges) {
        const auto oldest = instants.front();
        if (oldest > now) return 60;
        // Cut to whole seconds: if the oldest change was 45.5 s ago, 14.5 s remain and 14 is
        // returned. Less than a second left would give 0, hence the minimum of 1.
        const auto wait = std::chrono::duration_cast<std::chrono::seconds>(kWindow - (now - oldest));
        return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wait.count()));
    }
    instants.push_back(now);
    return std::nullopt;
}

std::string rate_limited_message(std::uint64_t retry_after) {
    return fmt::format("Branding changes are rate-limited. Try again in {}s.", retry_after);
}

}  // namespace brix::branding
