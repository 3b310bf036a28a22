/*
 * Converts between bytes and unpadded base64url text. The encoder writes four characters per three
 * bytes and a shorter group for the rest; the decoder looks each character up in a table built
 * from the same alphabet at compile time, so the two cannot disagree.
 */
#include "text/base64url.hpp"

#include <array>
#include <cstdint>

namespace brix::text {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

// One entry for each possible byte, so a lookup needs no range check.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // The exact length, 4n/3 rounded up: 1 byte takes 2 characters, 2 take 3 and 3 take 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Written as an addition because size() - 3 would wrap round for inputs shorter than three
    // bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        // The unsigned char casts keep bytes from 0x80 up from being sign-extended over the rest
        // of the group.
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[group >> 18 & 0x3F];
        out += kAlphabet[group >> 12 & 0x3F];
        out += kAlphabet[group >> 6 & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // One or two bytes remain. The absent ones stay zero, so the spare bits of the last character
    // are zero, as the decoder demands.
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    if (rest == 2) out += kAlphabet[group >> 6 & 0x3F];
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // One character beyond whole groups of four carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    // Two or three characters after the last whole group add one or two bytes, hence the 2.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int pending = 0;
    for (char c : text) {
        const auto value = kDecode[static_cast<unsigned char>(c)];
        if (value == kInvalid) return std::nullopt;
        bits = bits << 6 | value;
        pending += 6;
        if (pending >= 8) {
            // The bits not yet used stay at the low end: after two characters 12 are held, a byte
            // goes out and 4 wait for the next.
            pending -= 8;
            out += static_cast<char>(bits >> pending & 0xFF);
        }
    }
    // Left-over bits must be zero, or a second text would decode to the same bytes.
    if ((bits & ((1u << pending) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace brix::text
