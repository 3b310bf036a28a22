/*
 * Turns short texts from the firmware tool and from sysfs into optional values, where a missing or
 * unparseable source becomes an empty field or an empty result. The throttling and wear readers
 * each fetch their text and hand it to a parser that does no I/O, so the parsers can be called
 * with plain strings. The card's identity is read field by field, and one absent file does not
 * affect the others.
 */
#include "device/power_status.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "device/sysfs_text.hpp"
#include "platform/text_file.hpp"
#include "programs/vcgencmd.hpp"
#include "text/parse_number.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::device {
namespace {

// preeol_info: 0x01 normal, 0x02 warning (80 % of reserved blocks used), 0x03 urgent.
bool preeol_passed(std::uint8_t value) {
    return value == 0x02 || value == 0x03;
}

}  // namespace

std::optional<std::uint32_t> parse_throttled(std::string_view output) {
    const std::string decoded = text::to_valid_utf8(output);
    auto value = text::trim(decoded);
    if (!value.starts_with("throttled=")) return std::nullopt;
    // What remains is the number alone: "throttled=0x50000" leaves "0x50000", which is
    // kThrottledOccurred plus kUnderVoltageOccurred with neither "now" bit set.
    value.remove_prefix(std::string_view("throttled=").size());
    return text::parse_hex<std::uint32_t>(value);
}

std::optional<std::uint32_t> read_throttled_mask(std::chrono::milliseconds limit) {
    const auto result = programs::Vcgencmd(limit).get_throttled();
    if (!result || !result->status.success()) return std::nullopt;
    return parse_throttled(result->stdout_bytes);
}

std::optional<SdWear> parse_sd_wear(const std::optional<std::string>& life_time,
                                    const std::optional<std::string>& preeol_info) {
    SdWear wear;
    if (life_time) {
        const auto pieces = text::split_white_space(*life_time);
        std::vector<std::uint8_t> values;
        for (std::size_t i = 0; i < pieces.size() && i < 2; ++i) {
            // A piece that does not parse is skipped, so fewer than two values remain and the
            // estimate stays empty.
            if (auto value = text::parse_hex<std::uint8_t>(pieces[i])) values.push_back(*value);
        }
        // The product is computed as int, so it cannot wrap at 8 bits before the cap: 0x03 gives
        // 30, 0x0B gives 110 and is cut to 100.
        const auto percent = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(v * 10, 100)); };
        // Two zeros mean no estimate, but a single zero counts: "0x00 0x02" gives 0 and 20.
        if (values.size() == 2 && (values[0] != 0 || values[1] != 0)) {
            wear.pct_a = percent(values[0]);
            wear.pct_b = percent(values[1]);
        }
    }
    if (preeol_info) {
        const auto value = text::parse_hex<std::uint8_t>(text::trim(*preeol_info));
        wear.preeol_warning = value && preeol_passed(*value);
    }
    // pct_a and pct_b are set together, so testing one covers both.
    if (!wear.pct_a && !wear.preeol_warning) return std::nullopt;
    return wear;
}

std::optional<SdWear> sd_wear(const Paths& paths) {
    const auto device = paths.at("/sys/block/mmcblk0/device");
    return parse_sd_wear(read_text_file(device / "life_time"), read_text_file(device / "preeol_info"));
}

float sectors_to_gib(std::uint64_t sectors) {
    constexpr float kPerKib = 1.0f / 1024.0f;
    // Bytes divided by 1024 three times: 2097152 sectors give 1.0.
    return static_cast<float>(sectors) * 512.0f * kPerKib * kPerKib * kPerKib;
}

std::optional<SdCardInfo> sd_card_info(const Paths& paths) {
    const auto block = paths.at("/sys/block/mmcblk0");
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as no card.
    if (!std::filesystem::exists(block, ec)) return std::nullopt;
    const auto device = block / "device";
    SdCardInfo info;
    if (auto size = read_trimmed(block / "size")) {
        if (auto sectors = text::parse_unsigned(*size)) info.capacity_gib = sectors_to_gib(*sectors);
    }
    info.card_type = read_trimmed(device / "type");
    info.name = read_trimmed(device / "name");
    info.manfid = read_trimmed(device / "manfid");
    // The other text fields may be present but empty; only the date drops a blank.
    if (auto date = read_trimmed(device / "date"); date && !date->empty()) info.date = std::move(date);
    return info;
}

}  // namespace brix::device
