/*
 * Turns 16 random bytes into UUID text by fixing the version and variant bits, then cutting the
 * hex digits into groups.
 */
#include "crypto/random_uuid.hpp"

#include <array>
#include <span>

#include "crypto/random.hpp"
#include "text/hex.hpp"

namespace brix::crypto {

std::string random_uuid() {
    const auto drawn = random_bytes(16);
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(drawn[i]);
    // Six bits in all are overwritten, leaving 122 random: 0xAB becomes 0x4B here, and 0xFF in
    // byte 8 becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const auto hex = text::hex_lower(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace brix::crypto
