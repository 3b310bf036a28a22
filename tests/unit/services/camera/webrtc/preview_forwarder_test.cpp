#include "services/camera/webrtc/preview_forwarder.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace brix::camera::webrtc {
namespace {

using namespace std::chrono_literals;

// A mirrored packet with the NAL unit header byte(s) as payload and the sequence number as a
// name, received at `at`.
stream::SharedBytes rtp(std::uint16_t seq, std::vector<std::uint8_t> payload) {
    stream::Bytes packet{
        0x80, 96, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0, 0, 0, 0, 1};
    packet.insert(packet.end(), payload.begin(), payload.end());
    return std::make_shared<const stream::Bytes>(std::move(packet));
}

std::uint16_t seq_of(const stream::SharedBytes& packet) {
    return static_cast<std::uint16_t>(((*packet)[2] << 8) | (*packet)[3]);
}

class Forwarder : public ::testing::Test {
protected:
    explicit Forwarder(std::string_view codec = "h264") : forwarder_(codec, counters_) {}

    // Feeds the packet, received `age` before now, and returns the sequence numbers written.
    std::vector<std::uint16_t> feed(const stream::SharedBytes& packet, std::chrono::milliseconds age = 0ms) {
        std::vector<stream::SharedBytes> out;
        forwarder_.on_packet({packet, now_ - age}, now_, out);
        std::vector<std::uint16_t> written;
        for (const auto& p : out) written.push_back(seq_of(p));
        return written;
    }

    camera::webrtc::RtpMirrorCounters counters_;
    PreviewForwarder forwarder_;
    const Clock::Steady now_ = Clock::Steady{} + 1h;
};

const std::vector<std::uint8_t> kSps{0x67}, kPps{0x68}, kIdr{0x65}, kSlice{0x41};
const std::vector<std::uint16_t> kNone{};

TEST_F(Forwarder, H264StartsAtTheSpsThatCompletesTheSet) {
    EXPECT_EQ(feed(rtp(1, kSlice)), kNone);
    EXPECT_EQ(feed(rtp(2, kPps)), kNone);  // held, then dropped when the SPS starts a group
    EXPECT_EQ(feed(rtp(3, kSlice)), kNone);
    EXPECT_EQ(feed(rtp(4, kSps)), kNone);
    EXPECT_EQ(feed(rtp(5, kPps)), (std::vector<std::uint16_t>{4, 5}));
    EXPECT_TRUE(forwarder_.forwarding());
    EXPECT_EQ(feed(rtp(6, kIdr)), (std::vector<std::uint16_t>{6}));
    EXPECT_EQ(feed(rtp(7, kSlice)), (std::vector<std::uint16_t>{7}));
}

TEST_F(Forwarder, AStapACarryingBothIsWrittenAtOnce) {
    EXPECT_EQ(feed(rtp(1, {0x78, 0, 1, 0x67, 0, 1, 0x68})), (std::vector<std::uint16_t>{1}));
}

TEST_F(Forwarder, StaleItemsAndLagsResynchronise) {
    feed(rtp(1, {0x78, 0, 1, 0x67, 0, 1, 0x68}));
    EXPECT_EQ(feed(rtp(2, kSlice), 500ms), (std::vector<std::uint16_t>{2}));  // exactly 500 ms is fresh
    EXPECT_EQ(feed(rtp(3, kSlice), -5ms), (std::vector<std::uint16_t>{3}));   // from the future counts as 0
    EXPECT_EQ(feed(rtp(4, kSlice), 501ms), kNone);
    EXPECT_FALSE(forwarder_.forwarding());
    EXPECT_EQ(counters_.lagged_packets_total.load(), 1u);
    EXPECT_EQ(counters_.keyframe_requests_total.load(), 1u);
    EXPECT_EQ(feed(rtp(5, kSlice)), kNone);
    EXPECT_EQ(feed(rtp(6, {0x78, 0, 1, 0x67, 0, 1, 0x68})), (std::vector<std::uint16_t>{6}));

    forwarder_.on_lag(37);
    EXPECT_EQ(counters_.lagged_packets_total.load(), 38u);
    EXPECT_EQ(counters_.keyframe_requests_total.load(), 2u);
    EXPECT_EQ(feed(rtp(7, kSlice)), kNone);
}

class H265Forwarder : public Forwarder {
protected:
    H265Forwarder() : Forwarder("HEVC") {}
};

TEST_F(H265Forwarder, WritesVpsSpsPpsTogetherInOrder) {
    EXPECT_EQ(feed(rtp(1, {0x40, 0x01})), kNone);
    EXPECT_EQ(feed(rtp(2, {0x42, 0x01})), kNone);
    EXPECT_EQ(feed(rtp(3, {0x44, 0x01})), (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(feed(rtp(4, {0x26, 0x01})), (std::vector<std::uint16_t>{4}));
}

TEST_F(H265Forwarder, HoldsAtMostEightPackets) {
    // VPS and six SPS, then the PPS: eight held packets complete the set.
    std::uint16_t seq = 1;
    EXPECT_EQ(feed(rtp(seq++, {0x40, 0x01})), kNone);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(feed(rtp(seq++, {0x42, 0x01})), kNone);
    EXPECT_EQ(feed(rtp(seq++, {0x44, 0x01})).size(), 8u);
}

TEST_F(H265Forwarder, TheNinthHeldPacketDiscardsTheEightBefore) {
    std::uint16_t seq = 1;
    EXPECT_EQ(feed(rtp(seq++, {0x40, 0x01})), kNone);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(feed(rtp(seq++, {0x42, 0x01})), kNone);
    // The VPS went with the first eight: the PPS does not complete the set.
    EXPECT_EQ(feed(rtp(seq++, {0x44, 0x01})), kNone);
    EXPECT_EQ(feed(rtp(seq++, {0x40, 0x01})), kNone);
    EXPECT_EQ(feed(rtp(seq++, {0x42, 0x01})), kNone);
    EXPECT_EQ(feed(rtp(seq++, {0x44, 0x01})), (std::vector<std::uint16_t>{11, 12, 13}));
}

TEST_F(H265Forwarder, H264ParameterSetsDoNotCount) {
    EXPECT_EQ(feed(rtp(1, kSps)), kNone);
    EXPECT_EQ(feed(rtp(2, kPps)), kNone);
    EXPECT_FALSE(forwarder_.forwarding());
}

}  // namespace
}  // namespace brix::camera::webrtc
