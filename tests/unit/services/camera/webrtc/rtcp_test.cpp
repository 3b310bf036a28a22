/*
 * Builds RTCP packets byte by byte and checks how they are parsed, summed up and told apart from
 * RTP, and what a sender report looks like on the wire. Each builder returns one packet, and
 * compound() joins them into a datagram that the parser walks by their length fields. The summary
 * test starts from parsed entries instead of bytes, so it does not depend on the parser.
 */
#include "services/camera/webrtc/rtcp.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace brix::camera::webrtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feedback header: V=2, FMT, packet type, length in words less one, sender and media SSRC.
Bytes feedback(std::uint8_t format, std::uint8_t type, Bytes fci) {
    // Only whole 32-bit words can be expressed, so fci must be a multiple of four bytes long. An
    // empty fci gives 12 / 4 - 1 = 2, the 12 bytes of REMB give 24 / 4 - 1 = 5.
    const auto words = static_cast<std::uint8_t>((12 + fci.size()) / 4 - 1);
    Bytes packet{static_cast<std::uint8_t>(0x80 | format), type, 0, words, 0, 0, 0, 1, 0, 0, 0, 2};
    packet.insert(packet.end(), fci.begin(), fci.end());
    return packet;
}
Bytes pli() {
    return feedback(1, 206, {});
}
Bytes fir() {
    return feedback(4, 206, {0, 0, 0, 2, 7, 0, 0, 0});
}
// REMB with one SSRC: exponent in the top six bits of byte 17, an 18-bit mantissa.
Bytes remb(unsigned exponent, std::uint32_t mantissa) {
    // Exponent 3 with mantissa 100000 (0x186A0) gives the bytes 0x0D, 0x86, 0xA0 and means 100000
    // * 2^3 = 800000 bits per second.
    return feedback(15, 206,
                    {'R', 'E', 'M', 'B', 1, static_cast<std::uint8_t>((exponent << 2) | (mantissa >> 16)),
                     static_cast<std::uint8_t>(mantissa >> 8), static_cast<std::uint8_t>(mantissa), 0, 0, 0, 2});
}
Bytes receiver_report() {
    return {0x80, 201, 0, 1, 0, 0, 0, 1};
}

Bytes compound(std::initializer_list<Bytes> packets) {
    Bytes out;
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Rtcp, ReadsFeedbackOutOfACompoundPacket) {
    // Six packets give five entries, as the receiver report carries no feedback. The NACK names
    // packet 256 and the mask 0b101, whose bits 0 and 2 add 257 and 259.
    const auto read = parse_rtcp(compound({receiver_report(), pli(), fir(), remb(3, 100000), pli(),
                                           feedback(1, 205, {0x01, 0x00, 0b0000'0000, 0b0000'0101})}));
    ASSERT_EQ(read.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<PictureLoss>(read[0]));
    EXPECT_TRUE(std::holds_alternative<FullIntraRequest>(read[1]));
    EXPECT_FLOAT_EQ(std::get<ReceiverEstimatedBitrate>(read[2]).bitrate_bps, 800000.0f);
    EXPECT_TRUE(std::holds_alternative<PictureLoss>(read[3]));
    EXPECT_EQ(std::get<GenericNack>(read[4]).sequence_numbers, (std::vector<std::uint16_t>{256, 257, 259}));
}

TEST(Rtcp, StopsAtAPacketThatRunsPastTheDatagram) {
    auto truncated = pli();
    // Length 9 claims (9 + 1) * 4 = 40 bytes where 24 remain. The entry before it is kept and the
    // whole packet behind it is not reached.
    truncated[3] = 9;
    EXPECT_EQ(parse_rtcp(compound({pli(), truncated, pli()})).size(), 1u);
    EXPECT_TRUE(parse_rtcp(Bytes{}).empty());
    EXPECT_TRUE(parse_rtcp(Bytes{0x80, 206}).empty());
    // An application feedback packet that is not REMB is skipped.
    EXPECT_TRUE(parse_rtcp(feedback(15, 206, {'A', 'B', 'C', 'D', 0, 0, 0, 0})).empty());
}

TEST(Rtcp, SummaryCountsKeyframeRequestsAndKeepsTheSmallestBitrate) {
    const auto summary =
        summarize_feedback({PictureLoss{}, PictureLoss{}, FullIntraRequest{}, ReceiverEstimatedBitrate{1500000.4f},
                            ReceiverEstimatedBitrate{800000.6f}, GenericNack{{5, 6}}});
    EXPECT_EQ(summary.keyframe_requests, 3u);
    // The smaller estimate wins and is rounded to the nearest integer.
    EXPECT_EQ(summary.remb_bitrate_bps, 800001u);
    EXPECT_EQ(summary.nacked, (std::vector<std::uint16_t>{5, 6}));

    // Zero, infinite and negative estimates leave the bitrate unset.
    EXPECT_FALSE(summarize_feedback({ReceiverEstimatedBitrate{0}}).remb_bitrate_bps);
    EXPECT_FALSE(
        summarize_feedback({ReceiverEstimatedBitrate{std::numeric_limits<float>::infinity()}}).remb_bitrate_bps);
    EXPECT_FALSE(summarize_feedback({ReceiverEstimatedBitrate{-5}}).remb_bitrate_bps);
    EXPECT_EQ(summarize_feedback({ReceiverEstimatedBitrate{2.5f}}).remb_bitrate_bps, 3u);
    // The largest float does not fit into 64 bits, where a plain conversion would be undefined, so
    // the result stops at the maximum.
    EXPECT_EQ(summarize_feedback({ReceiverEstimatedBitrate{std::numeric_limits<float>::max()}}).remb_bitrate_bps,
              std::numeric_limits<std::uint64_t>::max());
}

TEST(Rtcp, SenderReportIsACompoundOfReportAndCname) {
    const auto packet = sender_report_packet({.ssrc = 0x01020304,
                                              .ntp_time = 0x1122334455667788,
                                              .rtp_timestamp = 90000,
                                              .packet_count = 7,
                                              .octet_count = 9},
                                             "zub-preview");
    ASSERT_EQ(packet.size() % 4, 0u);
    EXPECT_EQ(packet[1], 200);
    EXPECT_EQ(packet[3], 6);  // 28 bytes
    EXPECT_EQ((Bytes(packet.begin() + 4, packet.begin() + 8)), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ((Bytes(packet.begin() + 8, packet.begin() + 12)), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(packet[28], 0x81);
    EXPECT_EQ(packet[29], 202);
    // The CNAME text ends at byte 49, so padding must fill up the last word and be counted in this
    // length.
    EXPECT_EQ(4 * (packet[31] + 1), packet.size() - 28);
    EXPECT_EQ(packet[36], 1);  // CNAME
    EXPECT_EQ(packet[37], 11);
    EXPECT_EQ(std::string(packet.begin() + 38, packet.begin() + 49), "zub-preview");
    EXPECT_TRUE(is_rtcp(packet));
    EXPECT_FALSE(is_rtcp(Bytes{0x80, 96, 0, 1}));
    // The marker bit turns 96 into 224, which is above the RTCP types, so a lower bound alone
    // would not tell the two apart.
    EXPECT_FALSE(is_rtcp(Bytes{0x80, 0x80 | 96, 0, 1}));  // marker bit set
}

}  // namespace
}  // namespace brix::camera::webrtc
