/*
 * Keeps a table of failure counts, each with the start of its fixed window. The checking and
 * recording calls sweep out ended windows first, so an expired entry neither locks a key nor takes
 * up capacity. Callers either ask is_rate_limited() and later record_failure(), or count up front
 * with reserve() and undo it with release(), passing back the window starts they were given.
 */
#include "auth/failure_limiter.hpp"

#include "logger/process_log.hpp"

namespace brix::auth {
namespace {

void warn_at_cap(std::string_view consequence) {
    static const auto logger = log::target("brix_server::api::auth");
    logger->warn("rate-limit map at cap ({}){}", FailureLimiter::kCapacity, consequence);
}

}  // namespace

void FailureLimiter::sweep(Clock::Steady now) {
    // An entry stamped later than now has a negative age, so it stays.
    std::erase_if(
        table_, [now, window = limits_.window](const auto& item) { return now - item.second.window_start >= window; });
}

bool FailureLimiter::is_rate_limited(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        sweep(clock_.steady_now());
        // A tracked key is judged by its own count even when the table is full; only an unknown
        // key meets the capacity test.
        if (auto it = table_.find(key); it != table_.end()) return it->second.count >= limits_.threshold;
        if (table_.size() < kCapacity) return false;
    }
    warn_at_cap("; failing closed on new key");
    return true;
}

bool FailureLimiter::record_failure(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.steady_now();
        sweep(now);
        if (auto it = table_.find(key); it != table_.end()) {
            // Saturates instead of wrapping to 0, which would unlock the key.
            if (it->second.count < UINT32_MAX) ++it->second.count;
            // Equality reports the locking once: with a threshold of 5, the fifth failure returns
            // true and the sixth false.
            return it->second.count == limits_.threshold;
        }
        if (table_.size() < kCapacity) {
            table_.emplace(std::string(key), FailureEntry{.count = 1, .window_start = now});
            return limits_.threshold == 1;
        }
    }
    warn_at_cap("; refusing to track new key. Existing keys continue to enforce limits.");
    return false;
}

std::optional<std::vector<Clock::Steady>> FailureLimiter::reserve(std::span<const std::string> keys) {
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.steady_now();
        sweep(now);
        // The first pass only reads, so a locked key found late in the list leaves the earlier
        // ones uncounted.
        std::size_t new_keys = 0;
        for (const auto& key : keys) {
            const auto it = table_.find(key);
            if (it == table_.end())
                ++new_keys;
            else if (it->second.count >= limits_.threshold)
                return std::nullopt;
        }
        // With 4095 entries, two new keys would make 4097, above 4096, so neither is added.
        if (table_.size() + new_keys <= kCapacity) {
            std::vector<Clock::Steady> windows;
            windows.reserve(keys.size());
            for (const auto& key : keys) {
                // A new entry starts at 0 because the next line counts this attempt for new and
                // existing keys alike.
                const auto it = table_.try_emplace(key, FailureEntry{.count = 0, .window_start = now}).first;
                ++it->second.count;
                windows.push_back(it->second.window_start);
            }
            return windows;
        }
    }
    warn_at_cap("; failing closed on new key");
    return std::nullopt;
}

void FailureLimiter::release(std::span<const std::string> keys, std::span<const Clock::Steady> windows) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < keys.size() && i < windows.size(); ++i) {
        const auto it = table_.find(keys[i]);
        // A window that ended meanwhile took the reservation with it.
        if (it == table_.end() || it->second.window_start != windows[i] || it->second.count == 0) continue;
        // An entry back at 0 is removed, freeing its slot and letting the next failure open a
        // fresh window.
        if (--it->second.count == 0) table_.erase(it);
    }
}

void FailureLimiter::clear_failures(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = table_.find(key); it != table_.end()) table_.erase(it);
}

std::optional<std::uint32_t> FailureLimiter::attempts_remaining(std::string_view key) {
    std::lock_guard lock(mutex_);
    sweep(clock_.steady_now());
    auto it = table_.find(key);
    if (it == table_.end()) return std::nullopt;
    // The count can pass the threshold, and the unsigned subtraction would then wrap; 7 failures
    // against 5 give 0.
    return it->second.count >= limits_.threshold ? 0 : limits_.threshold - it->second.count;
}

std::uint64_t FailureLimiter::retry_after_secs(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = table_.find(key);
    if (it == table_.end() || it->second.count < limits_.threshold) return 0;
    const auto now = clock_.steady_now();
    if (now < it->second.window_start) return static_cast<std::uint64_t>(limits_.window.count());
    // Truncating the elapsed time rounds the wait up: 12.7 s into a 60 s window counts as 12 and
    // gives 48.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.window_start);
    return elapsed >= limits_.window ? 0 : static_cast<std::uint64_t>((limits_.window - elapsed).count());
}

}  // namespace brix::auth
