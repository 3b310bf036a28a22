#include "services/telemetry/mavlink/split_frames.hpp"

#include <algorithm>
#include <iterator>

#include "services/telemetry/mavlink/mavlink_frame.hpp"

namespace brix::telemetry::mavlink {
namespace {

bool is_start(std::uint8_t byte) {
    return byte == kStartV2 || byte == kStartV1;
}

// Keeps the tail of an overfull buffer: from its last start byte when that fits, else the last
// kSplitBufferLimit bytes.
void trim(std::vector<std::uint8_t>& buffer) {
    const auto last_start = std::find_if(buffer.rbegin(), buffer.rend(), is_start);
    const auto from_start = static_cast<std::size_t>(std::distance(buffer.rbegin(), last_start)) + 1;
    const auto keep = last_start != buffer.rend() && from_start <= kSplitBufferLimit ? from_start : kSplitBufferLimit;
    buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

std::vector<std::vector<std::uint8_t>> split_frames(std::vector<std::uint8_t>& buffer,
                                                    std::span<const std::uint8_t> bytes) {
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    if (buffer.size() > kSplitBufferLimit) trim(buffer);

    std::vector<std::vector<std::uint8_t>> frames;
    auto at = buffer.begin();
    while (true) {
        at = std::find_if(at, buffer.end(), is_start);
        if (at == buffer.end()) break;
        const auto left = static_cast<std::size_t>(buffer.end() - at);
        const bool v2 = *at == kStartV2;
        if (left < (v2 ? kHeaderV2 : kHeaderV1)) break;
        const auto length = v2 ? frame_length_v2(&*at) : frame_length_v1(&*at);
        if (left < length) break;
        const auto end = at + static_cast<std::ptrdiff_t>(length);
        frames.emplace_back(at, end);
        at = end;
    }
    // One erase for the whole call: the frames and the noise before the first unfinished one.
    buffer.erase(buffer.begin(), at);
    return frames;
}

}  // namespace brix::telemetry::mavlink
