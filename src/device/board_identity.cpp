/*
 * Builds one line of text that names the board, from small firmware files that may be missing or
 * hold filler. Each file goes through read_identity_text, which turns both cases into nothing, so
 * board_identity only has to decide which of the remaining texts to join. A device tree model ends
 * the search before any DMI file is read.
 */
#include "device/board_identity.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/text_file.hpp"
#include "text/strings.hpp"

namespace brix::device {
namespace {

constexpr std::array<std::string_view, 11> kPlaceholders = {
    "n/a",
    "none",
    "unknown",
    "not specified",
    "default string",
    "not applicable",
    "to be filled by oem",
    "system product name",
    "system manufacturer",
    "to be filled by o.e.m.",
    "base board product name",
};

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return text::ascii_lower(a) == text::ascii_lower(b);
}

}  // namespace

bool is_meaningful_identity(std::string_view text) {
    const auto trimmed = text::trim(text);
    if (trimmed.empty()) return false;
    // The whole text has to equal a placeholder: "None" is dropped, "None-2" is kept. Entries in
    // the table must be lower case to match.
    return std::ranges::find(kPlaceholders, text::ascii_lower(trimmed)) == kPlaceholders.end();
}

std::optional<std::string> read_identity_text(const std::filesystem::path& path) {
    const auto content = read_text_file(path);
    if (!content) return std::nullopt;
    std::string_view value = *content;
    while (value.ends_with('\0')) value.remove_suffix(1);
    // Trimming follows the NUL removal, so white space that stood before the NULs goes too.
    value = text::trim(value);
    if (!is_meaningful_identity(value)) return std::nullopt;
    return std::string(value);
}

std::string board_identity(const Paths& paths) {
    if (auto model = read_identity_text(paths.at("/sys/firmware/devicetree/base/model"))) return *model;
    const auto dmi = [&paths](std::string_view name) {
        return read_identity_text(paths.at("/sys/class/dmi/id/" + std::string(name)));
    };
    const auto vendor = dmi("sys_vendor");
    const auto product = dmi("product_name");
    const auto family = dmi("product_family");
    const auto board = dmi("board_name");

    std::vector<std::string> parts;
    if (vendor) parts.push_back(*vendor);
    // A product that only repeats the vendor in another case is left out.
    if (product && !(parts.size() == 1 && same_ignoring_case(parts[0], *product))) parts.push_back(*product);
    // The family fills in only while there are fewer than two parts, so vendor plus product leaves
    // no room for it.
    if (family && parts.size() < 2 && !(parts.size() == 1 && same_ignoring_case(parts[0], *family))) {
        parts.push_back(*family);
    }
    if (parts.empty() && board) parts.push_back(*board);

    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += ' ';
        joined += part;
    }
    return joined;
}

}  // namespace brix::device
