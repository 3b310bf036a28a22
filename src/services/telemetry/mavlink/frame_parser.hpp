// Cuts the byte stream from the flight controller into checksum-verified MAVLink 2 frames.
// One parser per link; not shared between threads (the link thread owns it).
//
// Bytes are parsed from an offset into one buffer, which is compacted once per push rather than
// erased at the front once per frame. A start byte followed by an id outside the receive table is
// dropped alone and the scan goes on at the next byte, so a false start byte on a noisy link
// never throws away the good frames behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "services/telemetry/mavlink/mavlink_frame.hpp"

namespace brix::telemetry::mavlink {

class FrameParser {
public:
    // A push that leaves more than this many bytes waiting trims the buffer.
    static constexpr std::size_t kBufferLimit = 16384;

    FrameParser();

    // Appends a chunk; past kBufferLimit keeps only the bytes from the last start byte on (at
    // most one frame's worth).
    void push(std::span<const std::uint8_t> chunk);

    // The next checksum-verified frame, or none when no complete frame is waiting.
    std::optional<MavlinkFrame> next_frame();

    // Checksum failures since the last call.
    std::uint64_t take_crc_failures();

    // Bytes waiting to be parsed.
    std::size_t buffered() const { return buffer_.size() - begin_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;  // first byte not yet parsed
    std::uint64_t crc_failures_ = 0;
};

}  // namespace brix::telemetry::mavlink
