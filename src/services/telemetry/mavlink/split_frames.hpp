// Cuts a byte stream into whole MAVLink frames, version 2 (0xFD) and version 1 (0xFE), for
// relaying them unchanged: neither checksum nor message id is tested. The caller keeps the
// stream buffer between calls; a pure function, safe on any thread with its own buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brix::telemetry::mavlink {

// An append that leaves more than this many bytes in the buffer trims it.
inline constexpr std::size_t kSplitBufferLimit = 4096;

// Appends the bytes to the buffer and moves every complete frame now at its front out of it,
// in stream order. Bytes before a start byte are discarded; a partial frame stays buffered.
std::vector<std::vector<std::uint8_t>> split_frames(std::vector<std::uint8_t>& buffer,
                                                    std::span<const std::uint8_t> bytes);

}  // namespace brix::telemetry::mavlink
