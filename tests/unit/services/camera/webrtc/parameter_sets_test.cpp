/*
 * Checks how H.264 and H.265 parameter sets are recognised in RTP packets, whether alone or inside
 * aggregates. Each case builds a packet with rtp() and compares the flags found, or whether the
 * packet holds nothing but H.264 parameter sets. Truncated and malformed packets are among the
 * cases, since the parser must stay within the packet.
 */
#include "services/camera/webrtc/parameter_sets.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brix::camera::webrtc {
namespace {

// Puts a 12-byte header before the payload. The default first byte, 0x80, means version 2 with no
// CSRC and no extension; with other values the payload has to begin with the fields they announce.
std::vector<std::uint8_t> rtp(std::vector<std::uint8_t> payload, std::uint8_t first = 0x80) {
    std::vector<std::uint8_t> packet{first, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// The H.264 type is the low five bits, so 0x67 gives 7 for an SPS and 0x78 gives 24 for a STAP-A.
// H.265 takes the six bits above the lowest, so 0x40 gives 32 for a VPS and 0x60 gives 48 for an
// aggregate.
TEST(ParameterSets, FoundInSingleUnitsAndAggregates) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        bool h265;
        ParameterSetFlags expected;
    };
    // A bad unit size voids the whole aggregate, including an SPS already found before it, while a
    // single trailing byte is tolerated. In the extension case the length is one word, so 4 + 4
    // bytes are skipped to reach 0x67; a length of 9 words runs past the end and gives 0.
    const Case cases[] = {
        {"H.264 SPS", rtp({0x67, 1, 2}), false, kH264Sps},
        {"H.264 PPS", rtp({0x68, 1}), false, kH264Pps},
        {"H.264 IDR", rtp({0x65, 1}), false, 0},
        {"H.264 FU-A", rtp({0x7C, 0x85}), false, 0},
        {"STAP-A SPS+PPS", rtp({0x78, 0, 2, 0x67, 1, 0, 2, 0x68, 1}), false, kH264Sps | kH264Pps},
        {"STAP-A unit of size 0", rtp({0x78, 0, 2, 0x67, 1, 0, 0}), false, 0},
        {"STAP-A unit past the end", rtp({0x78, 0, 2, 0x67, 1, 0, 9, 0x68}), false, 0},
        {"STAP-A trailing byte", rtp({0x78, 0, 2, 0x67, 1, 0}), false, kH264Sps},
        {"empty payload", rtp({}), false, 0},
        {"not version 2", rtp({0x67, 1}, 0x40), false, 0},
        {"CSRC skipped",
         [] {
             // The low bits of 0x81 announce one CSRC, so four bytes are skipped and 0x68 is the
             // first payload byte.
             auto p = rtp({0, 0, 0, 0, 0x68, 1}, 0x81);
             return p;
         }(),
         false, kH264Pps},
        {"extension skipped", rtp({0xBE, 0xDE, 0, 1, 0, 0, 0, 0, 0x67, 1}, 0x90), false, kH264Sps},
        {"extension past the end", rtp({0xBE, 0xDE, 0, 9, 0x67}, 0x90), false, 0},
        {"H.265 VPS", rtp({0x40, 0x01, 1}), true, kH265Vps},
        {"H.265 SPS", rtp({0x42, 0x01, 1}), true, kH265Sps},
        {"H.265 PPS", rtp({0x44, 0x01}), true, kH265Pps},
        {"H.265 one byte", rtp({0x44}), true, 0},
        {"H.265 AP", rtp({0x60, 0x01, 0, 2, 0x40, 0x01, 0, 3, 0x42, 0x01, 9, 0, 2, 0x44, 0x01}), true,
         kH265Vps | kH265Sps | kH265Pps},
        {"H.265 AP unit of one byte", rtp({0x60, 0x01, 0, 2, 0x40, 0x01, 0, 1, 0x42}), true, 0},
        {"H.264 rules ignore H.265 types", rtp({0x40, 0x01}), false, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parameter_sets_in(c.packet, c.h265), c.expected) << c.what;
}

TEST(ParameterSets, PacketsOfH264ParameterSetsAlone) {
    const std::pair<const char*, std::vector<std::uint8_t>> only[] = {
        {"SPS", rtp({0x67, 1, 2})},
        {"PPS", rtp({0x68, 1})},
        {"STAP-A SPS+PPS", rtp({0x78, 0, 2, 0x67, 1, 0, 2, 0x68, 1})},
        {"STAP-A SPS+PPS+SPS+PPS", rtp({0x78, 0, 1, 0x67, 0, 1, 0x68, 0, 1, 0x67, 0, 1, 0x68})},
    };
    // One other unit, even an access unit delimiter, is enough to say no, and so is an aggregate
    // with no units or with a unit cut short.
    const std::pair<const char*, std::vector<std::uint8_t>> not_only[] = {
        {"IDR", rtp({0x65, 1})},
        {"FU-A of an IDR", rtp({0x7C, 0x85})},
        {"STAP-A AUD+SPS+PPS", rtp({0x78, 0, 2, 0x09, 0xF0, 0, 2, 0x67, 1, 0, 2, 0x68, 1})},
        {"STAP-A SPS+PPS+IDR", rtp({0x78, 0, 2, 0x67, 1, 0, 2, 0x68, 1, 0, 2, 0x65, 1})},
        {"STAP-A of nothing", rtp({0x78})},
        {"STAP-A unit past the end", rtp({0x78, 0, 2, 0x67, 1, 0, 9, 0x68})},
        {"empty payload", rtp({})},
        {"H.265 VPS", rtp({0x40, 0x01, 1})},
    };
    for (const auto& [what, packet] : only) EXPECT_TRUE(holds_only_h264_parameter_sets(packet)) << what;
    for (const auto& [what, packet] : not_only) EXPECT_FALSE(holds_only_h264_parameter_sets(packet)) << what;
}

TEST(ParameterSets, CodecNamesThatFollowH265Rules) {
    EXPECT_TRUE(is_h265_codec("h265"));
    EXPECT_TRUE(is_h265_codec("HEVC"));
    EXPECT_TRUE(is_h265_codec("hevc"));
    EXPECT_FALSE(is_h265_codec("h264"));
    EXPECT_FALSE(is_h265_codec("vp8"));
}

}  // namespace
}  // namespace brix::camera::webrtc
