/*
 * Turns the browser's RTCP datagrams into typed feedback and writes the sender reports that go the
 * other way. Incoming bytes go through parse_rtcp, which walks the compound packet and hands NACK
 * and REMB bodies to their own readers; summarize_feedback then folds the resulting list into one
 * set of requests. sender_report_packet builds its two packets byte by byte in network order. The
 * functions share no state, so the only order is parsing before summarizing.
 */
#include "services/camera/webrtc/rtcp.hpp"

#include <cmath>
#include <limits>

#include "services/camera/webrtc/big_endian.hpp"

namespace brix::camera::webrtc {
namespace {

// These are values of the second header byte. The low five bits of the first byte tell apart the
// messages within one type.
constexpr std::uint8_t kTransportFeedback = 205;
constexpr std::uint8_t kPayloadFeedback = 206;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Feedback control information starts after the common header and the two SSRCs.
constexpr std::size_t kFciOffset = 12;

// Each four-byte entry names one lost packet and a bitmask for the 16 that follow it: pid 100 with
// bitmask 0x0005 gives 100, 101 and 103. The cast wraps the sequence, so pid 65535 with bit 0 set
// adds 0. Fewer than four trailing bytes are ignored, and a packet without entries still yields a
// GenericNack with an empty list.
void read_nack(std::span<const std::uint8_t> packet, std::vector<RtcpFeedback>& out) {
    GenericNack nack;
    for (std::size_t at = kFciOffset; at + 4 <= packet.size(); at += 4) {
        const auto pid = read_be16(packet, at);
        const auto bitmask = read_be16(packet, at + 2);
        nack.sequence_numbers.push_back(pid);
        for (int bit = 0; bit < 16; ++bit) {
            if (bitmask & (1u << bit)) nack.sequence_numbers.push_back(static_cast<std::uint16_t>(pid + bit + 1));
        }
    }
    out.push_back(std::move(nack));
}

// REMB: "REMB", the SSRC count, a 6-bit exponent and an 18-bit mantissa.
void read_remb(std::span<const std::uint8_t> packet, std::vector<RtcpFeedback>& out) {
    if (packet.size() < kFciOffset + 8) return;
    if (packet[12] != 'R' || packet[13] != 'E' || packet[14] != 'M' || packet[15] != 'B') return;
    // Byte 17 holds the exponent in its upper six bits and the top two mantissa bits below. With
    // 0x0A there and zeros after it, the exponent is 2 and the mantissa 131072, which gives 524288
    // bit/s. An 18-bit mantissa fits a float exactly.
    const unsigned exponent = packet[17] >> 2;
    const std::uint32_t mantissa = ((packet[17] & 0x03u) << 16) | read_be16(packet, 18);
    out.push_back(ReceiverEstimatedBitrate{std::ldexp(static_cast<float>(mantissa), static_cast<int>(exponent))});
}

}  // namespace

std::vector<RtcpFeedback> parse_rtcp(std::span<const std::uint8_t> datagram) {
    std::vector<RtcpFeedback> feedback;
    std::size_t at = 0;
    // The length check below keeps at from passing the end, so this unsigned subtraction cannot
    // wrap.
    while (datagram.size() - at >= 4) {
        if ((datagram[at] >> 6) != 2) break;
        // The field counts 32-bit words less one, so a value of 2 means 12 bytes. The result is at
        // least 4, which guarantees that the loop advances.
        const std::size_t length = 4 * (std::size_t{read_be16(datagram, at + 2)} + 1);
        if (length > datagram.size() - at) break;
        const auto packet = datagram.subspan(at, length);
        const unsigned format = packet[0] & 0x1F;
        // A packet too short for both SSRCs is passed over, but the packets after it are still
        // read.
        if (packet.size() >= kFciOffset) {
            if (packet[1] == kPayloadFeedback && format == 1) feedback.emplace_back(PictureLoss{});
            if (packet[1] == kPayloadFeedback && format == 4) feedback.emplace_back(FullIntraRequest{});
            if (packet[1] == kPayloadFeedback && format == 15) read_remb(packet, feedback);
            if (packet[1] == kTransportFeedback && format == 1) read_nack(packet, feedback);
        }
        at += length;
    }
    return feedback;
}

FeedbackSummary summarize_feedback(const std::vector<RtcpFeedback>& feedback) {
    FeedbackSummary summary;
    for (const auto& item : feedback) {
        if (std::holds_alternative<PictureLoss>(item) || std::holds_alternative<FullIntraRequest>(item)) {
            ++summary.keyframe_requests;
        } else if (const auto* remb = std::get_if<ReceiverEstimatedBitrate>(&item)) {
            // A zero estimate is skipped so that it cannot become the minimum.
            if (!std::isfinite(remb->bitrate_bps) || remb->bitrate_bps <= 0) continue;
            const double rounded = std::round(static_cast<double>(remb->bitrate_bps));
            constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
            // The limit is 2 to the power of 64, the first double that no longer fits; casting
            // such a value would be undefined.
            const auto value = rounded >= 18446744073709551616.0 ? kMax : static_cast<std::uint64_t>(rounded);
            if (!summary.remb_bitrate_bps || value < *summary.remb_bitrate_bps) summary.remb_bitrate_bps = value;
        } else if (const auto* nack = std::get_if<GenericNack>(&item)) {
            summary.nacked.insert(summary.nacked.end(), nack->sequence_numbers.begin(), nack->sequence_numbers.end());
        }
    }
    return summary;
}

// The length fields again count words less one: the report is 28 bytes, hence 6. For an 8-byte
// cname the SDES chunk is 4 + 2 + 8 + 1 = 15 bytes, padded to 16, so its length field is 4.
std::vector<std::uint8_t> sender_report_packet(const SenderReport& report, std::string_view cname) {
    std::vector<std::uint8_t> out{0x80, 200, 0, 6};
    put32(out, report.ssrc);
    put32(out, static_cast<std::uint32_t>(report.ntp_time >> 32));
    put32(out, static_cast<std::uint32_t>(report.ntp_time));
    put32(out, report.rtp_timestamp);
    put32(out, report.packet_count);
    put32(out, report.octet_count);

    // SDES: one chunk, the CNAME item, a null item ending it, padded to a 32-bit boundary.
    const auto name = cname.substr(0, 255);
    const std::size_t chunk = 4 + 2 + name.size() + 1;
    const std::size_t padded = (chunk + 3) / 4 * 4;
    const auto words = static_cast<std::uint16_t>(padded / 4);
    out.insert(out.end(), {0x81, 202, static_cast<std::uint8_t>(words >> 8), static_cast<std::uint8_t>(words)});
    put32(out, report.ssrc);
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    // Adds the ending null and the padding together: two zero bytes for the 8-byte name.
    out.resize(out.size() + (padded - chunk) + 1, 0);
    return out;
}

bool is_rtcp(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 2) return false;
    // Masking maps a sender report's 200 to 72, inside the range, while RTP payload type 96 stays
    // 96 with or without its marker bit.
    const unsigned type = datagram[1] & 0x7F;
    return type >= 64 && type <= 95;
}

}  // namespace brix::camera::webrtc
