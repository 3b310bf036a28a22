/*
 * Decodes by shifting six bits per symbol into an accumulator and taking a byte out whenever eight
 * or more are held. Length and padding are settled before the loop, symbols inside it and
 * left-over bits after it; a refusal names the length or the offset at fault.
 */
#include "text/base64.hpp"

#include <fmt/format.h>

namespace brix::text {
namespace {

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Spaces, control bytes and bytes from 0x7f up are shown as hex, so the error text stays printable
// ASCII.
std::string shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7f) return std::string(1, c);
    return fmt::format("0x{:02x}", byte);
}

}  // namespace

std::expected<std::string, std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid input length {}", text.size()));
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so the index is in range. "TWE=" has
    // padding 1, "TQ==" has 2.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t symbols = text.size() - padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const int value = symbol_value(text[i]);
        if (value < 0) {
            // Trailing padding is outside the loop's range, so "=" met here is misplaced, as at
            // offset 1 in "T===".
            if (text[i] == '=') return std::unexpected(fmt::format("invalid padding at offset {}", i));
            return std::unexpected(fmt::format("invalid symbol {} at offset {}", shown(text[i]), i));
        }
        // Old bits are never cleared: they shift out at the top, and only the low held bits count.
        bits = (bits << 6) | static_cast<unsigned>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            // For "TQ==", 19 and 16 make 1232 with 12 bits held; shifted right by 4 that is 77,
            // "M", and the four bits left are zero. "TR==" leaves a 1 there and is refused.
            out.push_back(static_cast<char>((bits >> held) & 0xff));
        }
    }
    // Whatever the last symbol carries below the final whole byte must be zero.
    if (held > 0 && (bits & ((1u << held) - 1)) != 0)
        return std::unexpected(
            fmt::format("invalid last symbol {} at offset {}", shown(text[symbols - 1]), symbols - 1));
    return out;
}

}  // namespace brix::text
