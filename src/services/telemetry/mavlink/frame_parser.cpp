#include "services/telemetry/mavlink/frame_parser.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "services/telemetry/mavlink/checksum.hpp"
#include "services/telemetry/mavlink/crc_extra.hpp"
#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry::mavlink {
namespace {

constexpr std::size_t kInitialReserve = 4096;

std::uint32_t read_msg_id(const std::uint8_t* header) {
    return header[7] | (std::uint32_t{header[8]} << 8) | (std::uint32_t{header[9]} << 16);
}

}  // namespace

FrameParser::FrameParser() {
    buffer_.reserve(kInitialReserve);
}

void FrameParser::push(std::span<const std::uint8_t> chunk) {
    // The bytes already parsed go before the chunk is appended: what is left is at most a frame
    // still being received, so the move is short and happens once per chunk.
    if (begin_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
    }
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    if (buffer_.size() <= kBufferLimit) return;

    telemetry_log()->warn("parse_buf exceeded 16KB ({} bytes), trimming", buffer_.size());
    const auto last_start = std::find(buffer_.rbegin(), buffer_.rend(), kStartV2);
    if (last_start == buffer_.rend()) {
        buffer_.clear();
        return;
    }
    // Past the longest frame the last start byte can begin there is no start byte: nothing a
    // frame could be made of, so those bytes go too, and the buffer stays bounded even when no
    // frame is taken between pushes.
    const auto from = static_cast<std::size_t>(std::distance(last_start, buffer_.rend())) - 1;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(from));
    buffer_.resize(std::min(buffer_.size(), kMaxFrameV2));
}

std::optional<MavlinkFrame> FrameParser::next_frame() {
    while (true) {
        const auto* data = buffer_.data();
        const auto* start = buffered() == 0
                                ? nullptr
                                : static_cast<const std::uint8_t*>(std::memchr(data + begin_, kStartV2, buffered()));
        if (start == nullptr) {
            buffer_.clear();
            begin_ = 0;
            return std::nullopt;
        }
        begin_ = static_cast<std::size_t>(start - data);
        if (buffered() < kHeaderV2) return std::nullopt;

        const auto msg_id = read_msg_id(start);
        const auto crc_extra = crc_extra_rx(msg_id);
        if (!crc_extra) {
            telemetry_log()->debug("skipping unknown MAVLink msg_id {}", msg_id);
            ++begin_;
            continue;
        }
        const auto length = frame_length_v2(start);
        if (buffered() < length) return std::nullopt;

        const std::size_t payload_len = start[1];
        const std::size_t checksum_at = kHeaderV2 + payload_len;
        const auto expected = frame_checksum({start + 1, checksum_at - 1}, *crc_extra);
        const auto carried = static_cast<std::uint16_t>(start[checksum_at] | (start[checksum_at + 1] << 8));
        if (expected != carried) {
            ++crc_failures_;
            ++begin_;
            continue;
        }

        MavlinkFrame frame;
        frame.sys_id = start[5];
        frame.comp_id = start[6];
        frame.msg_id = msg_id;
        frame.payload_len = start[1];
        std::memcpy(frame.payload.data(), start + kHeaderV2, payload_len);
        begin_ += length;
        return frame;
    }
}

std::uint64_t FrameParser::take_crc_failures() {
    return std::exchange(crc_failures_, 0);
}

}  // namespace brix::telemetry::mavlink
