/*
 * Runs a real RtpMirror on a loopback UDP port and checks which datagrams it passes on, to whom,
 * and how it starts. Packets are sent from the test and arrive at the mirror asynchronously, so
 * each test waits on the mirror's counters before it reads a subscriber's queue or takes the next
 * step. The start tests work on mirrors of their own, because the fixture's mirror is already
 * running.
 */
#include "services/camera/webrtc/rtp_mirror.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/bound_udp_socket.hpp"
#include "support/eventually.hpp"

namespace brix::camera::webrtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A UDP socket bound to a loopback address, sending to the mirror.
class Sender {
public:
    explicit Sender(const char* address = "127.0.0.1") : socket_(address) {}
    bool bound() const { return socket_.bound(); }
    void send(std::uint16_t port, const Bytes& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(socket_.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    test::BoundUdpSocket socket_;
};

// The result is 13 bytes: a 12-byte header and one byte of payload. Only the low byte of the
// sequence number is set, which is why it can be read back from byte 3.
Bytes rtp(std::uint8_t seq, std::uint8_t first = 0x80, std::uint8_t type = 96) {
    return {first, type, 0, seq, 0, 0, 0, 0, 0, 0, 0, 1, 0x65};
}

class Mirror : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mirror_.start()); }

    std::vector<std::uint8_t> sequence_numbers(RtpMirror::Queue::Receiver& receiver) {
        std::vector<MirroredPacket> items;
        receiver.receive(items);
        std::vector<std::uint8_t> seqs;
        for (const auto& item : items) seqs.push_back((*item.data)[3]);
        return seqs;
    }

    // Port 0 lets the system pick a free port, so a test has to ask bound_port() where to send.
    RtpMirror mirror_{system_clock(), 0};
    Sender sender_;
};

TEST_F(Mirror, TakesOnlyLoopbackRtpVersion2OfPayloadType96) {
    auto receiver = mirror_.subscribe();
    const auto port = mirror_.bound_port();
    sender_.send(port, rtp(1));
    sender_.send(port, rtp(2, 0x40));        // version 1
    sender_.send(port, rtp(3, 0x80, 97));    // another payload type
    sender_.send(port, Bytes{0x80, 96, 0});  // shorter than a header
    sender_.send(port, {});                  // empty: not even counted
    Sender stranger("127.0.0.2");
    if (stranger.bound()) stranger.send(port, rtp(4));
    sender_.send(port, rtp(5, 0x80, 0x80 | 96));  // marker bit set
    const std::uint64_t rejected = stranger.bound() ? 4 : 3;
    ASSERT_TRUE(test::eventually(
        [&] { return mirror_.rejected_packets_total() + mirror_.counters().rtp_packets_total == rejected + 2; }));
    EXPECT_EQ(sequence_numbers(receiver), (std::vector<std::uint8_t>{1, 5}));
    EXPECT_EQ(mirror_.counters().rtp_bytes_total.load(), 2 * rtp(1).size());
}

TEST_F(Mirror, ReachesEverySubscriberFromItsSubscriptionOn) {
    const auto port = mirror_.bound_port();
    sender_.send(port, rtp(1));  // nobody listens: counted, reaches nobody
    // Without this wait packet 1 could still be in the socket buffer when the first subscriber
    // joins, and would then reach it.
    ASSERT_TRUE(test::eventually([&] { return mirror_.counters().rtp_packets_total == 1; }));
    auto first = mirror_.subscribe();
    sender_.send(port, rtp(2));
    ASSERT_TRUE(test::eventually([&] { return mirror_.counters().rtp_packets_total == 2; }));
    auto second = mirror_.subscribe();
    EXPECT_EQ(mirror_.peer_count(), 2u);
    sender_.send(port, rtp(3));
    ASSERT_TRUE(test::eventually([&] { return mirror_.counters().rtp_packets_total == 3; }));
    EXPECT_EQ(sequence_numbers(first), (std::vector<std::uint8_t>{2, 3}));
    EXPECT_EQ(sequence_numbers(second), (std::vector<std::uint8_t>{3}));
}

TEST(MirrorStart, ReportsATakenPortAndBindsOnceItIsFree) {
    auto holder = std::make_unique<RtpMirror>(system_clock(), 0);
    ASSERT_TRUE(holder->start());
    const auto port = holder->bound_port();
    RtpMirror mirror(system_clock(), port);
    // A refused start returns the system's reason and leaves the object usable: the same mirror
    // starts below once the port is free.
    const auto refused = mirror.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "bind WebRTC RTP mirror 127.0.0.1:" + std::to_string(port) + ": Address already in use");
    EXPECT_FALSE(mirror.running());

    // Destroying the holder is what releases the port.
    holder.reset();
    ASSERT_TRUE(mirror.start());
    EXPECT_TRUE(mirror.running());
    EXPECT_EQ(mirror.bound_port(), port);
}

TEST(MirrorStart, ConcurrentStartsBindOnce) {
    RtpMirror mirror(system_clock(), 0);
    std::vector<std::jthread> starters;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) starters.emplace_back([&] { failures += mirror.start() ? 0 : 1; });
    // Clearing the vector joins the threads, so the count is final when it is read and no thread
    // still uses it when it goes out of scope.
    starters.clear();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(mirror.running());
    const auto port = mirror.bound_port();
    // Starting a running mirror succeeds and keeps its port.
    ASSERT_TRUE(mirror.start());
    EXPECT_EQ(mirror.bound_port(), port);
}

}  // namespace
}  // namespace brix::camera::webrtc
