// A checksum-verified MAVLink 2 frame as the parser yields it, and the wire facts that the
// parser, the splitter and the encoder share. Everything on the wire is little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brix::telemetry::mavlink {

inline constexpr std::uint8_t kStartV2 = 0xFD;
inline constexpr std::uint8_t kStartV1 = 0xFE;
inline constexpr std::size_t kHeaderV2 = 10;  // start byte up to the end of the 24-bit message id
inline constexpr std::size_t kHeaderV1 = 6;
inline constexpr std::size_t kChecksumLength = 2;
inline constexpr std::size_t kSignatureLength = 13;
inline constexpr std::uint8_t kFlagSigned = 0x01;  // incompatibility flag: a signature follows
inline constexpr std::size_t kMaxPayload = 255;
inline constexpr std::size_t kMaxFrameV2 = kHeaderV2 + kMaxPayload + kChecksumLength + kSignatureLength;  // 280

// The whole length of the MAVLink 2 frame whose header starts at `header` (at least 3 bytes).
constexpr std::size_t frame_length_v2(const std::uint8_t* header) {
    const std::size_t signature = (header[2] & kFlagSigned) != 0 ? kSignatureLength : 0;
    return kHeaderV2 + header[1] + kChecksumLength + signature;
}

constexpr std::size_t frame_length_v1(const std::uint8_t* header) {
    return kHeaderV1 + header[1] + kChecksumLength;
}

struct MavlinkFrame {
    std::uint8_t sys_id = 0;
    std::uint8_t comp_id = 0;
    std::uint32_t msg_id = 0;      // 24 significant bits
    std::uint8_t payload_len = 0;  // as received
    // The payload as received, zero past payload_len: senders cut trailing zero bytes, and the
    // decoders read a missing byte as zero.
    std::array<std::uint8_t, kMaxPayload> payload{};

    std::span<const std::uint8_t> received_payload() const { return {payload.data(), payload_len}; }
};

}  // namespace brix::telemetry::mavlink
