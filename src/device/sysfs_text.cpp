/*
 * Reads a small text file and strips its padding; the numeric reader builds on the stricter text
 * reader, so blank files give no number.
 */
#include "device/sysfs_text.hpp"

#include "platform/text_file.hpp"
#include "text/strings.hpp"

namespace brix::device {

std::optional<std::string> read_sysfs_text(const std::filesystem::path& path) {
    const auto content = read_text_file(path);
    if (!content) return std::nullopt;
    // NULs go before white space, so "abc\n\0" loses both and becomes "abc".
    std::string_view value = *content;
    while (value.ends_with('\0')) value.remove_suffix(1);
    value = text::trim(value);
    if (value.empty()) return std::nullopt;
    // Copied, because the view points into content, which ends with this function.
    return std::string(value);
}

std::optional<std::uint64_t> read_sysfs_u64(const std::filesystem::path& path) {
    const auto value = read_sysfs_text(path);
    if (!value) return std::nullopt;
    return text::parse_unsigned(*value);
}

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
    const auto content = read_text_file(path);
    if (!content) return std::nullopt;
    return std::string(text::trim(*content));
}

}  // namespace brix::device
