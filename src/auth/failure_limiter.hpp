// Counts failed or costly attempts per text key and tells callers when a key is locked, against
// password guessing and repeated disruptive actions. A fixed window: the first failure opens a
// window (60 s unless the owner sets other limits), the fifth failure inside it locks the key,
// and the whole entry goes when the window ends; later failures do not extend it. Nothing is
// kept across restarts.
//
// An attempt whose check is costly (a password hash) reserves its place first: reserve() counts
// the failure before the check and release() takes it back when the attempt turned out not to
// count, so however many attempts run at once, no more than the threshold are ever checked.
//
// A FailureLimiter may be used from any thread; its one mutex guards the table for the whole of
// every operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clock/clock.hpp"

namespace brix::auth {

struct FailureEntry {
    std::uint32_t count = 0;     // failures since the window opened
    Clock::Steady window_start;  // when the first of them was recorded; never moved
};

struct FailureLimits {
    std::chrono::seconds window{60};
    std::uint32_t threshold = 5;  // failures in one window that lock the key
};

class FailureLimiter {
public:
    // Bounds memory and the sweep's walk, whatever the number of clients.
    static constexpr std::size_t kCapacity = 4096;

    explicit FailureLimiter(const Clock& clock, FailureLimits limits = {}) : clock_(clock), limits_(limits) {}

    // True when the action must be refused now. A new key is refused while the table is full,
    // so filling the table cannot switch the limiter off.
    bool is_rate_limited(std::string_view key);
    // True when this very failure locked the key.
    bool record_failure(std::string_view key);
    void clear_failures(std::string_view key);
    // Records one failure on every key at once, unless one of them is locked or the table has
    // no room for the new ones (then nothing is recorded). The window of each key, for
    // release(); nothing when refused.
    std::optional<std::vector<Clock::Steady>> reserve(std::span<const std::string> keys);
    // Takes back a reserved failure from the keys whose window is still the one reserved in.
    void release(std::span<const std::string> keys, std::span<const Clock::Steady> windows);
    // Failures the key may still have before it is locked; nothing when it is not tracked.
    std::optional<std::uint32_t> attempts_remaining(std::string_view key);
    // Seconds until a locked key's window ends (for Retry-After); 0 when it is not locked.
    std::uint64_t retry_after_secs(std::string_view key);

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    using Table = std::unordered_map<std::string, FailureEntry, KeyHash, std::equal_to<>>;

    void sweep(Clock::Steady now);

    const Clock& clock_;
    const FailureLimits limits_;
    std::mutex mutex_;
    Table table_;  // guarded by mutex_
};

}  // namespace brix::auth
