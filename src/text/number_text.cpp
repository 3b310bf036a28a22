#include "text/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace brix::text {
namespace {

// The shortest digits that read back as the value, and the power of ten of the first one:
// value = 0.d1d2d3... × 10^point.
struct Decimal {
    std::string digits;
    int point;
};

template <class Float>
Decimal shortest_decimal(Float magnitude) {
    std::array<char, 64> buffer{};
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific).ptr;
    const std::string_view text(buffer.data(), end);
    const auto e = text.find('e');
    Decimal decimal;
    for (const char c : text.substr(0, e))
        if (c != '.') decimal.digits += c;
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    decimal.point = exponent + 1;
    return decimal;
}

// widest: the largest count of integer digits still written without an exponent.
template <class Float>
std::string json_text(Float value, int widest, int narrowest) {
    if (!std::isfinite(value)) return "null";
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0) return out + "0.0";
    const auto [digits, point] = shortest_decimal(std::abs(value));
    const int length = static_cast<int>(digits.size());
    // Appended piece by piece: GCC 12 at -O3 takes a "text" + string temporary for an overflow.
    if (point >= length && point <= widest) {
        out.append(digits).append(static_cast<std::size_t>(point - length), '0').append(".0");
    } else if (point > 0 && point <= widest) {
        const auto whole = static_cast<std::size_t>(point);
        out.append(digits, 0, whole).append(".").append(digits, whole);
    } else if (point > narrowest && point <= 0) {
        out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
    } else {
        out.append(digits, 0, 1);
        if (length > 1) out.append(".").append(digits, 1);
        out.append("e").append(std::to_string(point - 1));
    }
    return out;
}

template <class Float>
std::string plain_text(Float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation without a precision is the shortest round-trip form in fixed notation.
    std::array<char, 400> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed).ptr;
    return std::string(buffer.data(), end);
}

}  // namespace

std::string json_number(double value) {
    return json_text(value, 16, -5);
}
std::string json_number(float value) {
    return json_text(value, 13, -6);
}
std::string plain_number(double value) {
    return plain_text(value);
}
std::string plain_number(float value) {
    return plain_text(value);
}

}  // namespace brix::text
