#include "services/telemetry/mavlink/encode_frame.hpp"

#include <algorithm>
#include <atomic>

#include "services/telemetry/mavlink/checksum.hpp"
#include "services/telemetry/mavlink/crc_extra.hpp"
#include "services/telemetry/mavlink/mavlink_frame.hpp"

namespace brix::telemetry::mavlink {
namespace {

std::atomic<std::uint8_t> next_sequence{0};  // unsigned, so it wraps from 255 to 0

// The payload length on the wire: trailing zero bytes cut, at least one byte kept (an empty
// payload goes out as one zero byte).
std::size_t wire_length(std::span<const std::uint8_t> payload) {
    auto length = payload.size();
    while (length > 1 && payload[length - 1] == 0) --length;
    return std::max<std::size_t>(length, 1);
}

bool can_encode(std::uint32_t msg_id, std::span<const std::uint8_t> payload) {
    return crc_extra_tx(msg_id) && wire_length(payload) <= kMaxPayload;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_frame(std::uint32_t msg_id, std::span<const std::uint8_t> payload,
                                                      std::uint8_t sequence) {
    if (!can_encode(msg_id, payload)) return std::nullopt;
    const auto length = wire_length(payload);
    // Both flag bytes stay 0: never signed.
    std::vector<std::uint8_t> frame{kStartV2,
                                    static_cast<std::uint8_t>(length),
                                    0,
                                    0,
                                    sequence,
                                    kServerSystemId,
                                    kServerComponentId,
                                    static_cast<std::uint8_t>(msg_id),
                                    static_cast<std::uint8_t>(msg_id >> 8),
                                    static_cast<std::uint8_t>(msg_id >> 16)};
    frame.reserve(kHeaderV2 + length + kChecksumLength);
    frame.insert(frame.end(), payload.begin(), payload.begin() + std::min(length, payload.size()));
    frame.resize(kHeaderV2 + length);  // an empty payload goes out as one zero byte
    const auto checksum = frame_checksum(std::span(frame).subspan(1), *crc_extra_tx(msg_id));
    frame.push_back(static_cast<std::uint8_t>(checksum));
    frame.push_back(static_cast<std::uint8_t>(checksum >> 8));
    return frame;
}

std::optional<std::vector<std::uint8_t>> encode_frame(std::uint32_t msg_id, std::span<const std::uint8_t> payload) {
    if (!can_encode(msg_id, payload)) return std::nullopt;
    return encode_frame(msg_id, payload, next_sequence.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace brix::telemetry::mavlink
