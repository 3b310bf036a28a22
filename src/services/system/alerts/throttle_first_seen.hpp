// When the alerts first saw each throttling bit of the firmware word set: the ages the throttling
// alerts report count from there. A time is set once, by the first request that sees its bit,
// and kept for the life of the process, even while the bit is clear again. One instance for the
// process; lock-free, any thread (compare-and-swap lets the first of two requests win).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace brix::system {

class ThrottleFirstSeen {
public:
    // Records now_unix for each tracked bit set in the word that has no time yet. A clock
    // before 1970 (0) records nothing.
    void note(std::uint32_t word, std::uint64_t now_unix);

    // Seconds from the bit's first sighting to now_unix (0 when the clock went back); nothing for
    // a bit never seen or not tracked.
    std::optional<std::uint64_t> age_secs(std::uint32_t bit, std::uint64_t now_unix) const;

private:
    std::array<std::atomic<std::uint64_t>, 4> first_seen_{};  // Unix seconds, 0 = not yet
};

}  // namespace brix::system
