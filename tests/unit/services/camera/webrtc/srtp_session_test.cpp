#include "services/camera/webrtc/srtp_session.hpp"

#include <gtest/gtest.h>

namespace brix::camera::webrtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 12-byte RTP header (payload type 96, SSRC 0x01020304) and a few bytes of payload.
Bytes rtp_packet(std::uint16_t sequence) {
    Bytes packet{0x80, 96, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0xAA, 0xBB, 0xCC};
    packet[2] = static_cast<std::uint8_t>(sequence >> 8);
    packet[3] = static_cast<std::uint8_t>(sequence);
    return packet;
}

TEST(SrtpSession, EveryPacketStillInTheResendRingCanBeProtectedAgain) {
    auto session = SrtpSession::create({.local = Bytes(30, 0x11), .remote = Bytes(30, 0x22)});
    ASSERT_TRUE(session) << session.error();
    constexpr std::uint16_t kSent = 2000;
    for (std::uint16_t sequence = 1; sequence <= kSent; ++sequence) {
        auto packet = rtp_packet(sequence);
        ASSERT_TRUE(session->protect_rtp(packet)) << sequence;
        EXPECT_GT(packet.size(), rtp_packet(sequence).size());
    }
    // A NACK asks for packets up to the resend ring (512) back: each of them goes out again.
    struct Case {
        std::uint16_t sequence;
        bool resent;
    };
    for (const auto& c : {Case{kSent, true}, Case{kSent - 511, true}, Case{kSent - 1500, false}}) {
        auto packet = rtp_packet(c.sequence);
        EXPECT_EQ(session->protect_rtp(packet), c.resent) << c.sequence;
    }
}

}  // namespace
}  // namespace brix::camera::webrtc
