/*
 * Classifies an RTP datagram in three steps: rtp_payload strips the RTP header, carried_in chooses
 * the single-unit or the aggregate reading for the codec, and a per-codec function maps a unit's
 * first byte to flags. The two public queries share that walk and read different fields of its
 * result. No state is kept between calls, and malformed input gives an empty result.
 */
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
    // The H.265 type sits in bits 1 to 6, so a first byte of 0x40 gives 0x40 >> 1 = 32, a VPS.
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

// The parameter sets among a packet's units, and whether its units are parameter sets alone.
struct Carried {
    ParameterSetFlags sets = 0;
    bool only_sets = false;
};

template <class Unit>
Carried single(std::uint8_t header, Unit unit) {
    const auto sets = unit(header);
    return {sets, sets != 0};
}

// Units of an aggregation packet after its `header_size`-byte header, each a 16-bit size and
// its bytes; a unit shorter than `min_unit` or running past the end spoils the whole packet.
template <class Unit>
Carried aggregated(std::span<const std::uint8_t> payload, std::size_t header_size, std::size_t min_unit, Unit unit) {
    Carried carried{.sets = 0, .only_sets = true};
    std::size_t at = header_size;
    // `at` never passes the end, so the unsigned subtraction cannot wrap: the callers guarantee
    // two bytes after the header and the size check below bounds each step. A single leftover byte
    // ends the walk.
    while (payload.size() - at >= 2) {
        const std::size_t size = read_be16(payload, at);
        at += 2;
        // With `min_unit` at least 1, this also guarantees that payload[at] exists.
        if (size < min_unit || size > payload.size() - at) return {};
        const auto sets = unit(payload[at]);
        carried.sets |= sets;
        carried.only_sets = carried.only_sets && sets != 0;
        at += size;
    }
    carried.only_sets = carried.only_sets && carried.sets != 0;
    return carried;
}

Carried carried_in(std::span<const std::uint8_t> datagram, bool h265) {
    const auto payload = rtp_payload(datagram);
    if (!payload) return {};
    if (h265) {
        if (payload->size() < 2) return {};
        if (((payload->front() >> 1) & 0x3F) != 48) return single(payload->front(), h265_unit);
        return payload->size() < 4 ? Carried{} : aggregated(*payload, 2, 2, h265_unit);
    }
    if (payload->empty()) return {};
    if ((payload->front() & 0x1F) != 24) return single(payload->front(), h264_unit);
    return payload->size() < 3 ? Carried{} : aggregated(*payload, 1, 1, h264_unit);
}

}  // namespace

bool is_h265_codec(std::string_view codec) {
    const auto lower = text::ascii_lower(codec);
    return lower == "h265" || lower == "hevc";
}

std::optional<std::span<const std::uint8_t>> rtp_payload(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 12 || (datagram[0] >> 6) != 2) return std::nullopt;
    // The low four bits count 4-byte CSRCs. A first byte of 0x92 has two and the extension bit: 12
    // + 8 = 20, and an extension length of 1 word makes it 20 + 4 + 4 = 28.
    std::size_t header = 12 + 4 * std::size_t{datagram[0] & 0x0Fu};
    if (datagram[0] & 0x10) {
        if (datagram.size() < header + 4) return std::nullopt;
        const std::size_t words = read_be16(datagram, header + 2);
        header += 4 + 4 * words;
    }
    // A header that fills the datagram exactly gives an empty payload, not a failure.
    if (header > datagram.size()) return std::nullopt;
    return datagram.subspan(header);
}

ParameterSetFlags parameter_sets_in(std::span<const std::uint8_t> datagram, bool h265) {
    return carried_in(datagram, h265).sets;
}

bool holds_only_h264_parameter_sets(std::span<const std::uint8_t> datagram) {
    return carried_in(datagram, false).only_sets;
}

}  // namespace brix::camera::webrtc
