// The board's supply and boot-card health: the Raspberry Pi firmware's throttling word
// (vcgencmd get_throttled), the wear estimate eMMC and SD cards publish, and the card's identity.
// Stateless; every call reads its sources afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace brix::device {

// Bits of the throttling word the system reads.
inline constexpr std::uint32_t kUnderVoltageNow = 0x1;
inline constexpr std::uint32_t kThrottledNow = 0x4;
inline constexpr std::uint32_t kUnderVoltageOccurred = 0x10000;
inline constexpr std::uint32_t kThrottledOccurred = 0x40000;

// "throttled=0x50000" (the "0x" may be missing) as the word; nothing for any other text.
std::optional<std::uint32_t> parse_throttled(std::string_view output);

// Runs `vcgencmd get_throttled` within the limit: nothing when it cannot start, fails, times out
// or prints something else.
std::optional<std::uint32_t> read_throttled_mask(std::chrono::milliseconds limit);

struct SdWear {
    // Used life in percent, in the card's steps of 10, for the two kinds of memory it reports;
    // nothing when the card gives no estimate.
    std::optional<std::uint8_t> pct_a;
    std::optional<std::uint8_t> pct_b;
    // The card says it has passed its pre-end-of-life threshold (warning or urgent).
    bool preeol_warning = false;
};

// From the texts of life_time and preeol_info: nothing when the card gives neither an estimate
// nor a warning. A card without a wear estimate still warns.
std::optional<SdWear> parse_sd_wear(const std::optional<std::string>& life_time,
                                    const std::optional<std::string>& preeol_info);

// /sys/block/mmcblk0/device/{life_time,preeol_info}.
std::optional<SdWear> sd_wear(const Paths& paths);

struct SdCardInfo {
    std::optional<std::string> card_type;
    std::optional<std::string> name;
    std::optional<std::string> manfid;
    std::optional<std::string> date;  // nothing when blank
    std::optional<float> capacity_gib;
};

// The card behind /sys/block/mmcblk0; nothing when the device has no such card.
std::optional<SdCardInfo> sd_card_info(const Paths& paths);

// 512-byte sectors in GiB, in single precision as the card report shows it.
float sectors_to_gib(std::uint64_t sectors);

}  // namespace brix::device
