// The MAVLink frame checksum: X.25 (CRC-16/MCRF4XX: reflected polynomial 0x1021, start 0xFFFF,
// no final XOR), computed byte by byte without a table. Inline, because the parser runs it over
// every byte the flight controller sends.
#pragma once

#include <cstdint>
#include <span>

namespace brix::telemetry::mavlink {

inline constexpr std::uint16_t kChecksumStart = 0xFFFF;

constexpr std::uint16_t checksum_add(std::uint16_t crc, std::uint8_t byte) {
    std::uint8_t tmp = byte ^ static_cast<std::uint8_t>(crc & 0xFF);
    tmp ^= static_cast<std::uint8_t>(tmp << 4);
    return static_cast<std::uint16_t>((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4));
}

constexpr std::uint16_t checksum_add(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    for (const auto byte : bytes) crc = checksum_add(crc, byte);
    return crc;
}

// The checksum a frame carries: over its bytes after the start byte up to the checksum, then
// over the message's CRC_EXTRA byte.
constexpr std::uint16_t frame_checksum(std::span<const std::uint8_t> header_and_payload, std::uint8_t crc_extra) {
    return checksum_add(checksum_add(kChecksumStart, header_and_payload), crc_extra);
}

}  // namespace brix::telemetry::mavlink
