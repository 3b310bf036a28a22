// The RTCP the preview reads from browsers (picture loss and full intra requests, receiver
// estimated maximum bitrate, generic NACKs) and the sender reports it writes. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace brix::camera::webrtc {

struct PictureLoss {};
struct FullIntraRequest {};
struct ReceiverEstimatedBitrate {
    float bitrate_bps = 0;
};
struct GenericNack {
    std::vector<std::uint16_t> sequence_numbers;
};
using RtcpFeedback = std::variant<PictureLoss, FullIntraRequest, ReceiverEstimatedBitrate, GenericNack>;

// The feedback packets of a compound RTCP packet, in order; other packet types are skipped. A
// packet whose length runs past the datagram ends the reading.
std::vector<RtcpFeedback> parse_rtcp(std::span<const std::uint8_t> datagram);

// What a batch of feedback asks of the sender.
struct FeedbackSummary {
    std::uint64_t keyframe_requests = 0;  // PLI and FIR packets
    // The smallest positive finite REMB bitrate, rounded half away from zero and saturated.
    std::optional<std::uint64_t> remb_bitrate_bps;
    std::vector<std::uint16_t> nacked;  // sequence numbers to send again
};
FeedbackSummary summarize_feedback(const std::vector<RtcpFeedback>& feedback);

struct SenderReport {
    std::uint32_t ssrc = 0;
    std::uint64_t ntp_time = 0;  // 32.32 fixed point seconds since 1900
    std::uint32_t rtp_timestamp = 0;
    std::uint32_t packet_count = 0;
    std::uint32_t octet_count = 0;  // payload octets
};
// A compound packet: the sender report (no report blocks) and an SDES with the CNAME.
std::vector<std::uint8_t> sender_report_packet(const SenderReport& report, std::string_view cname);

// Whether a datagram on the media transport is RTCP rather than RTP (payload types 192 to 223
// after the marker bit, RFC 5761).
bool is_rtcp(std::span<const std::uint8_t> datagram);

}  // namespace brix::camera::webrtc
