#include "services/camera/webrtc/preview_forwarder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "support/temp_dir.hpp"
#include "text/hex.hpp"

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

    std::vector<stream::SharedBytes> forward(const std::vector<stream::SharedBytes>& packets) {
        std::vector<stream::SharedBytes> out;
        for (const auto& packet : packets) forwarder_.on_packet({packet, now_}, now_, out);
        return out;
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

// What the camera's test-pattern pipeline sent, from the start of a key frame (see the file).
std::vector<stream::SharedBytes> captured_packets() {
    std::istringstream lines(test::read_file(std::string(BRIX_SOURCE_DIR) +
                                             "/tests/unit/services/camera/webrtc/fixtures/test_pattern_rtp.hex"));
    std::vector<stream::SharedBytes> packets;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#') continue;
        const auto bytes = text::hex_decode(line);
        EXPECT_TRUE(bytes) << line;
        packets.push_back(std::make_shared<const stream::Bytes>(bytes->begin(), bytes->end()));
    }
    return packets;
}

bool marked(const stream::SharedBytes& packet) {
    return ((*packet)[1] & 0x80) != 0;
}

stream::SharedBytes with_marker(const stream::SharedBytes& packet) {
    auto copy = std::make_shared<stream::Bytes>(*packet);
    (*copy)[1] |= 0x80;
    return copy;
}

TEST_F(Forwarder, ThePipelinesPacketsPassAsTheyCameAndParameterSetsAloneLoseTheirMarker) {
    auto packets = captured_packets();
    ASSERT_EQ(packets.size(), 6u);
    // 0: AUD, SPS, PPS, SEI, SPS, PPS; 1: slice, SPS, PPS; 2: end of an FU-A slice; 3: SPS, PPS;
    // 4: the unit's last FU-A, marked; 5: the next unit whole, marked.
    EXPECT_EQ(std::count_if(packets.begin(), packets.end(), marked), 2);
    auto out = forward(packets);
    ASSERT_EQ(out.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(out[i], packets[i]) << "packet " << i;

    // The same key frame with its parameter-set packet marked as if it ended the frame, and a
    // marked lone SPS and PPS: only the marker changes, and only on those.
    const auto lone_sps = with_marker(rtp(9, kSps));
    const auto lone_pps = with_marker(rtp(10, kPps));
    packets[3] = with_marker(packets[3]);
    packets.insert(packets.begin() + 4, {lone_sps, lone_pps});
    out = forward(packets);
    ASSERT_EQ(out.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        auto expected = *packets[i];
        if (i == 3 || i == 4 || i == 5) expected[1] &= 0x7F;
        EXPECT_EQ(*out[i], expected) << "packet " << i;
    }
    EXPECT_EQ(std::count_if(out.begin(), out.end(), marked), 2);
    EXPECT_TRUE(marked(out.back()));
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
