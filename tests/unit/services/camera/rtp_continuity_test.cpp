#include "services/camera/rtp_continuity.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/bound_udp_socket.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"

namespace brix::camera {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An RTP header (version 2, payload type 96) and one byte of payload.
Bytes rtp(std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc) {
    Bytes packet{0x80, 96};
    for (int shift = 8; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(sequence >> shift));
    for (const auto value : {timestamp, ssrc}) {
        for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    packet.push_back(0x65);
    return packet;
}

void send(const test::BoundUdpSocket& from, std::uint16_t port, const Bytes& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(from.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

TEST(RtpContinuity, TheNextStreamTakesUpAfterTheLastPacketOfItsOwnSource) {
    constexpr std::int32_t kFramerate = 30;  // 3000 ticks a frame
    test::ManualClock clock;
    RtpContinuity continuity(clock);
    const auto ssrc = continuity.ssrc();
    EXPECT_NE(ssrc, 0xFFFFFFFFU);  // the payloader's "random"
    EXPECT_EQ(continuity.next_numbering(kFramerate).ssrc, ssrc);
    EXPECT_FALSE(continuity.next_numbering(kFramerate).next_sequence);
    EXPECT_FALSE(continuity.next_numbering(kFramerate).next_timestamp);

    const auto port = continuity.listen();
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(continuity.listen(), port);
    EXPECT_EQ(continuity.bound_port(), *port);
    const test::BoundUdpSocket sender;
    ASSERT_TRUE(sender.bound());

    struct Case {
        std::uint16_t sequence;
        std::uint32_t timestamp;
        std::chrono::milliseconds since;
        std::uint16_t next_sequence;
        std::uint32_t next_timestamp;
    };
    const Case cases[] = {
        {100, 1000, std::chrono::seconds(1), 101, 91000},
        {65535, 0xFFFFFFF0, std::chrono::milliseconds(0), 0, 2984},   // within a frame's time: a frame on
        {7, 0xFFFF0000, std::chrono::seconds(2), 8, 0x0001BF20},      // both wrap as the stream's own do
        {9, 0xFFFFFFFF - 3000, std::chrono::milliseconds(1), 10, 0},  // never the payloader's "random"
    };
    for (const auto& c : cases) {
        send(sender, *port, rtp(c.sequence, c.timestamp, ssrc));
        ASSERT_TRUE(test::eventually([&] {
            return continuity.next_numbering(kFramerate).next_sequence == c.next_sequence;
        })) << c.sequence;
        clock.advance(c.since);
        const auto numbering = continuity.next_numbering(kFramerate);
        EXPECT_EQ(numbering.ssrc, ssrc);
        EXPECT_EQ(numbering.next_timestamp, c.next_timestamp) << c.sequence;
    }
    // Another source's packets, and what is no RTP version 2, never move the numbering.
    auto other_version = rtp(600, 0, ssrc);
    other_version[0] = 0x40;
    for (const auto& stranger : {rtp(500, 0, ssrc ^ 1U), other_version}) send(sender, *port, stranger);
    EXPECT_EQ(continuity.next_numbering(kFramerate).next_sequence, 10);
}

// A restart takes its numbering right after the old pipeline's last packets went out: the
// numbering waits for the watch to read them, so the new stream repeats none of their numbers.
TEST(RtpContinuity, TheNumberingFollowsEveryPacketSentBeforeIt) {
    test::ManualClock clock;
    RtpContinuity continuity(clock);
    const auto port = continuity.listen();
    ASSERT_TRUE(port) << port.error();
    const test::BoundUdpSocket sender;
    ASSERT_TRUE(sender.bound());
    std::uint16_t sequence = 0;
    for (int round = 0; round < 20; ++round) {
        for (int packet = 0; packet < 100; ++packet, ++sequence)
            send(sender, *port, rtp(sequence, 3000U * sequence, continuity.ssrc()));
        ASSERT_EQ(continuity.next_numbering(30).next_sequence, sequence) << "round " << round;
    }
}

TEST(RtpContinuity, EveryServiceLifetimeHasASourceOfItsOwn) {
    test::ManualClock clock;
    const RtpContinuity one(clock);
    const RtpContinuity other(clock);
    EXPECT_NE(one.ssrc(), other.ssrc());
}

}  // namespace
}  // namespace brix::camera
