// Update version texts: a date "YYYY-MM-DD", optionally ".<patch>" or "-<prerelease>", and their
// order (prerelease < the date alone < any patch, within one date).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace brix::ota {

struct Prerelease {
    std::string label;
};

struct ParsedVersion {
    std::chrono::year_month_day date;
    // Alternatives in ascending order of rank: prerelease, date alone, patch.
    std::variant<Prerelease, std::monostate, std::uint64_t> suffix;
};

// The version, or why the (trimmed) text is none.
std::expected<ParsedVersion, std::string> parse_version(std::string_view text);

std::strong_ordering compare_versions(const ParsedVersion& a, const ParsedVersion& b);

}  // namespace brix::ota
