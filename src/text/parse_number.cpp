#include "text/parse_number.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace brix::text {

template <std::floating_point T>
std::optional<T> parse_float(std::string_view text) {
    // from_chars takes a minus sign but not a plus; one plus may stand where a sign may.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <std::unsigned_integral T>
std::optional<T> parse_hex(std::string_view text) {
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template std::optional<float> parse_float<float>(std::string_view);
template std::optional<double> parse_float<double>(std::string_view);
template std::optional<std::uint8_t> parse_hex<std::uint8_t>(std::string_view);
template std::optional<std::uint32_t> parse_hex<std::uint32_t>(std::string_view);

}  // namespace brix::text
