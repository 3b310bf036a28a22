/*
 * Keeps one first-seen time for each tracked bit: note fills the slots from a whole firmware word,
 * and age_secs reads back the slot of a single bit.
 */
#include "services/system/alerts/throttle_first_seen.hpp"

#include "device/power_status.hpp"

namespace brix::system {
namespace {

// The bits kept, in the order a word is looked at.
constexpr std::array<std::uint32_t, 4> kTrackedBits{device::kUnderVoltageNow, device::kUnderVoltageOccurred,
                                                    device::kThrottledNow, device::kThrottledOccurred};

// A bit's place in kTrackedBits is also its index in first_seen_, so the two arrays must stay
// equally long.
std::optional<std::size_t> tracked_slot(std::uint32_t bit) {
    for (std::size_t slot = 0; slot < kTrackedBits.size(); ++slot) {
        if (kTrackedBits[slot] == bit) return slot;
    }
    return std::nullopt;
}

}  // namespace

void ThrottleFirstSeen::note(std::uint32_t word, std::uint64_t now_unix) {
    for (std::size_t slot = 0; slot < kTrackedBits.size(); ++slot) {
        if ((word & kTrackedBits[slot]) == 0) continue;
        // Set afresh for each slot, because a failed exchange overwrites it with the stored time,
        // and the next exchange must again expect 0.
        std::uint64_t unset = 0;
        first_seen_[slot].compare_exchange_strong(unset, now_unix);
    }
}

std::optional<std::uint64_t> ThrottleFirstSeen::age_secs(std::uint32_t bit, std::uint64_t now_unix) const {
    const auto slot = tracked_slot(bit);
    if (!slot) return std::nullopt;
    const auto first = first_seen_[*slot].load();
    if (first == 0) return std::nullopt;
    return now_unix > first ? now_unix - first : 0;
}

}  // namespace brix::system
