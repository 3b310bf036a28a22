// Reading the network-order integers of RTP and RTCP headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brix::camera::webrtc {

// The caller has checked that the bytes at `at` are there.
inline std::uint16_t read_be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((unsigned{bytes[at]} << 8) | bytes[at + 1]);
}

inline std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{read_be16(bytes, at)} << 16) | read_be16(bytes, at + 2);
}

}  // namespace brix::camera::webrtc
