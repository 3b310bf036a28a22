// Builds the MAVLink 2 frames the server itself sends to the flight controller, as system 255,
// component 190, never signed. Safe on any thread: the sequence number is one atomic counter for
// the whole process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brix::telemetry::mavlink {

inline constexpr std::uint8_t kServerSystemId = 255;
inline constexpr std::uint8_t kServerComponentId = 190;

// The complete frame with the process's next sequence number (0 to 255, then 0 again), or none
// when the id is not in the send table or the payload is longer than a frame carries. Trailing
// zero bytes of the payload are cut; at least one byte stays.
std::optional<std::vector<std::uint8_t>> encode_frame(std::uint32_t msg_id, std::span<const std::uint8_t> payload);

// The same with a given sequence number; takes nothing from the process's counter.
std::optional<std::vector<std::uint8_t>> encode_frame(std::uint32_t msg_id, std::span<const std::uint8_t> payload,
                                                      std::uint8_t sequence);

}  // namespace brix::telemetry::mavlink
