/*
 * Takes the device's uptime from the first field of a /proc/uptime style file, dropping the
 * fraction.
 */
#include "services/ota/boot_grace.hpp"

#include "platform/text_file.hpp"
#include "text/strings.hpp"

namespace brix::ota {

std::optional<std::uint64_t> uptime_seconds(const std::filesystem::path& uptime_file) {
    const auto content = read_text_file(uptime_file);
    if (!content) return std::nullopt;
    const auto words = text::split_white_space(*content);
    if (words.empty()) return std::nullopt;
    // "350.72 1200.10" gives "350"; without a dot, find's npos keeps the whole word.
    const auto whole = words.front().substr(0, words.front().find('.'));
    if (whole.empty() || whole.front() == '+') return std::nullopt;
    return text::parse_unsigned(whole);
}

}  // namespace brix::ota
