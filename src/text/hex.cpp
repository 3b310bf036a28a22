/*
 * Converts bytes to hexadecimal and back, high digit first. Encoding writes lowercase; decoding
 * takes either case, so decoding and encoding again may change the text's spelling.
 */
#include "text/hex.hpp"

namespace brix::text {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
    // An even length also keeps text[i + 1] in range below. An empty text passes and gives an
    // empty string.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit_value(text[i]);
        const int low = digit_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "3f" gives 3 << 4 | 15, which is 63.
        out += static_cast<char>(high << 4 | low);
    }
    return out;
}

}  // namespace brix::text
