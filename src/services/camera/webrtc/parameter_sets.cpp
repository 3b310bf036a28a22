#include "services/camera/webrtc/parameter_sets.hpp"

#include "services/camera/webrtc/big_endian.hpp"
#include "text/strings.hpp"

namespace brix::camera::webrtc {
namespace {

ParameterSetFlags h264_unit(std::uint8_t header) {
    switch (header & 0x1F) {
        case 7:
            return kH264Sps;
        case 8:
            return kH264Pps;
        default:
            return 0;
    }
}

ParameterSetFlags h265_unit(std::uint8_t header) {
    switch ((header >> 1) & 0x3F) {
        case 32:
            return kH265Vps;
        case 33:
            return kH265Sps;
        case 34:
            return kH265Pps;
        default:
            return 0;
    }
}

// Units of an aggregation packet after its `header_size`-byte header, each a 16-bit size and
// its bytes; a unit shorter than `min_unit` or running past the end spoils the whole packet.
template <class Unit>
ParameterSetFlags aggregated(std::span<const std::uint8_t> payload, std::size_t header_size, std::size_t min_unit,
                             Unit unit) {
    ParameterSetFlags flags = 0;
    std::size_t at = header_size;
    while (payload.size() - at >= 2) {
        const std::size_t size = read_be16(payload, at);
        at += 2;
        if (size < min_unit || size > payload.size() - at) return 0;
        flags |= unit(payload[at]);
        at += size;
    }
    return flags;
}

}  // namespace

bool is_h265_codec(std::string_view codec) {
    const auto lower = text::ascii_lower(codec);
    return lower == "h265" || lower == "hevc";
}

std::optional<std::span<const std::uint8_t>> rtp_payload(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 12 || (datagram[0] >> 6) != 2) return std::nullopt;
    std::size_t header = 12 + 4 * std::size_t{datagram[0] & 0x0Fu};
    if (datagram[0] & 0x10) {
        if (datagram.size() < header + 4) return std::nullopt;
        const std::size_t words = read_be16(datagram, header + 2);
        header += 4 + 4 * words;
    }
    if (header > datagram.size()) return std::nullopt;
    return datagram.subspan(header);
}

ParameterSetFlags parameter_sets_in(std::span<const std::uint8_t> datagram, bool h265) {
    const auto payload = rtp_payload(datagram);
    if (!payload) return 0;
    if (h265) {
        if (payload->size() < 2) return 0;
        if (((payload->front() >> 1) & 0x3F) != 48) return h265_unit(payload->front());
        return payload->size() < 4 ? 0 : aggregated(*payload, 2, 2, h265_unit);
    }
    if (payload->empty()) return 0;
    if ((payload->front() & 0x1F) != 24) return h264_unit(payload->front());
    return payload->size() < 3 ? 0 : aggregated(*payload, 1, 1, h264_unit);
}

}  // namespace brix::camera::webrtc
