// How the MAVLink fuzzer reads its input, shared with the replay of its corpus. The input is a
// byte stream, fed in chunks of 1 to 2048 bytes (the sizes drawn from its first byte) to the
// frame parser and the stream splitter; it is also the payload of one encoded frame. Each must
// keep its contract: buffers within their bounds, frames well formed, the encoder's frame
// parsed back.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "services/telemetry/mavlink/crc_extra.hpp"
#include "services/telemetry/mavlink/encode_frame.hpp"
#include "services/telemetry/mavlink/frame_parser.hpp"
#include "services/telemetry/mavlink/split_frames.hpp"

namespace brix::fuzz {

namespace mav = telemetry::mavlink;

inline constexpr std::size_t kMaxChunk = 2048;

// Chunk sizes of 1 to kMaxChunk from a small generator seeded by the input's first byte.
class ChunkSizes {
public:
    explicit ChunkSizes(std::span<const std::uint8_t> input) : state_(input.empty() ? 1 : input[0] + 1u) {}
    std::size_t next() {
        state_ = state_ * 1103515245u + 12345u;
        // Mostly small chunks, now and then a large one.
        const auto draw = (state_ >> 16) & 0x7FFF;
        return draw % 8 == 0 ? 1 + draw % kMaxChunk : 1 + draw % 64;
    }

private:
    std::uint32_t state_;
};

// Frames are taken after most pushes; now and then several chunks pile up first, as from a
// caller that does not drain the parser.
inline bool parser_keeps_contract(std::span<const std::uint8_t> input) {
    mav::FrameParser parser;
    ChunkSizes sizes(input);
    for (std::size_t at = 0; at < input.size();) {
        const auto n = std::min(sizes.next(), input.size() - at);
        parser.push(input.subspan(at, n));
        at += n;
        if (parser.buffered() > mav::FrameParser::kBufferLimit) return false;
        if (sizes.next() % 16 == 0 && at < input.size()) continue;
        while (const auto frame = parser.next_frame()) {
            if (!mav::crc_extra_rx(frame->msg_id)) return false;
            const auto past = std::span(frame->payload).subspan(frame->payload_len);
            if (!std::all_of(past.begin(), past.end(), [](auto byte) { return byte == 0; })) return false;
        }
        // What waits is less than one frame.
        if (parser.buffered() >= mav::kMaxFrameV2) return false;
    }
    return true;
}

inline bool splitter_keeps_contract(std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> buffer;
    ChunkSizes sizes(input);
    for (std::size_t at = 0; at < input.size();) {
        const auto n = std::min(sizes.next(), input.size() - at);
        for (const auto& frame : mav::split_frames(buffer, input.subspan(at, n))) {
            if (frame.size() < mav::kHeaderV1 + mav::kChecksumLength) return false;
            const auto expected = frame[0] == mav::kStartV2   ? mav::frame_length_v2(frame.data())
                                  : frame[0] == mav::kStartV1 ? mav::frame_length_v1(frame.data())
                                                              : 0;
            if (frame.size() != expected) return false;
        }
        at += n;
        if (buffer.size() >= mav::kMaxFrameV2) return false;
    }
    return true;
}

// The input's tail as the payload of one of the sent ids, which its first byte picks.
inline bool encoder_keeps_contract(std::span<const std::uint8_t> input) {
    if (input.empty()) return true;
    constexpr std::array<std::uint32_t, 6> kSent = {76, 86, 109, 117, 118, 122};
    const auto id = kSent[input[0] % kSent.size()];
    const auto payload = input.subspan(1);
    // What the frame must carry: the payload without its trailing zeros, at least one byte.
    auto cut = payload.size();
    while (cut > 0 && payload[cut - 1] == 0) --cut;
    std::vector<std::uint8_t> expected(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
    if (expected.empty()) expected.push_back(0);

    const auto frame = mav::encode_frame(id, payload, input[0]);
    if (expected.size() > mav::kMaxPayload) return !frame.has_value();
    if (!frame) return false;
    mav::FrameParser parser;
    parser.push(*frame);
    const auto parsed = parser.next_frame();
    if (!parsed || parsed->msg_id != id || parser.buffered() != 0) return false;
    const auto carried = parsed->received_payload();
    return std::equal(carried.begin(), carried.end(), expected.begin(), expected.end());
}

inline bool mavlink_keeps_contract(std::span<const std::uint8_t> input) {
    return parser_keeps_contract(input) && splitter_keeps_contract(input) && encoder_keeps_contract(input);
}

}  // namespace brix::fuzz
