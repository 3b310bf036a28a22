/*
 * Turns a version text into a date with a ranked suffix, and orders two such values. parse_version
 * checks length and ASCII before it cuts the text, then lets the character after the date choose
 * the suffix form. compare_versions leans on the order of the variant's alternatives, so
 * reordering them would change which version counts as newer.
 */
#include "services/ota/version.hpp"

#include <charconv>

#include <fmt/format.h>

#include "text/strings.hpp"

namespace brix::ota {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_label_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
}

// "YYYY-MM-DD" as a real calendar date, or the reason it is none.
std::expected<std::chrono::year_month_day, std::string> parse_date(std::string_view text) {
    // The caller must pass exactly ten characters, since number() reads at fixed offsets. With
    // each one checked here, from_chars meets only digits and its result needs no test.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = (i == 4 || i == 7) ? text[i] == '-' : is_digit(text[i]);
        if (!ok) return std::unexpected("input contains invalid characters");
    }
    const auto number = [&](std::size_t from, std::size_t count) {
        unsigned value = 0;
        std::from_chars(text.data() + from, text.data() + from + count, value);
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(number(0, 4))),
                                           std::chrono::month(number(5, 2)), std::chrono::day(number(8, 2))};
    // Digits in the right places may still name no day: 2025-02-30 passes the loop and fails here.
    if (!date.ok()) return std::unexpected("input is out of range");
    return date;
}

}  // namespace

std::expected<ParsedVersion, std::string> parse_version(std::string_view raw) {
    const auto text = text::trim(raw);
    if (text.size() < 10) return std::unexpected(fmt::format("version {} must start with YYYY-MM-DD", text));
    // With ASCII alone, neither the cut after ten bytes nor the separator quoted in the last error
    // can split a multi-byte character.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::unexpected(fmt::format("version {} must contain only ASCII characters", text));
    }
    auto date = parse_date(text.substr(0, 10));
    if (!date) return std::unexpected(fmt::format("version {} has invalid YYYY-MM-DD prefix: {}", text, date.error()));
    ParsedVersion version{.date = *date, .suffix = std::monostate{}};
    if (text.size() == 10) return version;
    const auto rest = text.substr(11);
    switch (text[10]) {
        case '.': {
            // Starting from !empty() refuses "2025-01-02." as well. The digits are checked first
            // because from_chars would read "3x" as 3 and report success.
            bool digits = !rest.empty();
            for (const char c : rest) digits = digits && is_digit(c);
            if (!digits) return std::unexpected(fmt::format("version {} patch suffix must be an integer", text));
            std::uint64_t patch = 0;
            // Only digits are left, so the one possible failure is a value past 64 bits, such as
            // 18446744073709551616.
            if (std::from_chars(rest.data(), rest.data() + rest.size(), patch).ec != std::errc{})
                return std::unexpected(fmt::format("version {} patch suffix is too large: {}", text,
                                                   "number too large to fit in target type"));
            version.suffix = patch;
            return version;
        }
        case '-': {
            bool label = !rest.empty();
            for (const char c : rest) label = label && is_label_char(c);
            if (!label)
                return std::unexpected(
                    fmt::format("version {} prerelease suffix contains unsupported characters", text));
            version.suffix = Prerelease{std::string(rest)};
            return version;
        }
        default:
            return std::unexpected(fmt::format(
                "version {} has unsupported suffix separator '{}'; expected '.', '-' or end", text, text[10]));
    }
}

std::strong_ordering compare_versions(const ParsedVersion& a, const ParsedVersion& b) {
    if (auto order = a.date <=> b.date; order != 0) return order;
    // On one date "-rc1" has index 0, no suffix 1 and ".0" 2, so even patch 0 is newer than the
    // bare date.
    if (auto order = a.suffix.index() <=> b.suffix.index(); order != 0) return order;
    // Both indexes are equal from here on, so std::get on b cannot throw. Labels compare as text
    // ("rc10" before "rc9"), patches as numbers (9 before 10).
    if (const auto* label = std::get_if<Prerelease>(&a.suffix))
        return label->label <=> std::get<Prerelease>(b.suffix).label;
    if (const auto* patch = std::get_if<std::uint64_t>(&a.suffix)) return *patch <=> std::get<std::uint64_t>(b.suffix);
    return std::strong_ordering::equal;
}

}  // namespace brix::ota
