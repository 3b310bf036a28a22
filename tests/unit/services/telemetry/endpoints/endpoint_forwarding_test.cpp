// Forwarding to ground-station endpoints end to end: a simulated flight controller sends to the
// service's UDP link on loopback, and local UDP sockets and TCP listeners play the ground
// stations. Rows carry loopback addresses, which a stored row may (only creation judges them).
#include "services/telemetry/endpoints/endpoint_forwarders.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include <fmt/format.h>

#include "platform/unique_fd.hpp"
#include "services/telemetry/endpoints/endpoint_tcp.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "support/eventually.hpp"
#include "support/fc_frames.hpp"
#include "support/log_capture.hpp"
#include "support/server_process.hpp"
#include "support/udp_peer.hpp"

namespace brix::telemetry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::eventually;

sockaddr_storage loopback_address(int family, std::uint16_t port) {
    sockaddr_storage address{};
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(port);
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(port);
    }
    return address;
}

socklen_t length_of(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// A ground station's UDP socket on loopback: keeps every datagram and who sent it.
class UdpStation {
public:
    explicit UdpStation(int family = AF_INET) : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // Room for the tests' bursts of the largest chunks.
        const int room = 1 << 20;
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        auto address = loopback_address(family, 0);
        if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), length_of(address)) != 0)
            throw std::runtime_error("UdpStation: bind");
        socklen_t length = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);  // same place in both families
    }
    std::uint16_t port() const { return port_; }

    // Receives until `count` datagrams are kept or the deadline passes.
    const std::vector<test::Bytes>& receive(std::size_t count, milliseconds deadline = milliseconds(10000)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        test::Bytes buffer(4096);
        while (datagrams_.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p{.fd = fd_.get(), .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            socklen_t length = sizeof sender_;
            const auto got =
                ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender_), &length);
            if (got >= 0) datagrams_.emplace_back(buffer.begin(), buffer.begin() + got);
        }
        return datagrams_;
    }
    // To the socket the forwarded datagrams came from.
    void reply(const test::Bytes& datagram) const {
        ::sendto(fd_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&sender_),
                 length_of(sender_));
    }
    const sockaddr_storage& sender() const { return sender_; }

private:
    platform::UniqueFd fd_;
    std::uint16_t port_ = 0;
    std::vector<test::Bytes> datagrams_;
    sockaddr_storage sender_{};
};

// A TCP ground station: listens on loopback and accepts one connection.
class TcpStation {
public:
    explicit TcpStation(int receive_buffer = 0) : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Set before listen, so the accepted connection inherits it.
        if (receive_buffer != 0)
            ::setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        auto address = loopback_address(AF_INET, 0);
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in));
        ::listen(listener_.get(), 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    std::uint16_t port() const { return port_; }

    // Reads until `size` bytes have come or the deadline passes.
    const test::Bytes& receive(std::size_t size, milliseconds deadline = milliseconds(10000)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        test::Bytes buffer(65536);
        while (bytes_.size() < size && std::chrono::steady_clock::now() < until) {
            const int fd = connection_ ? connection_.get() : listener_.get();
            pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (!connection_) {
                connection_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                continue;
            }
            const auto got = ::recv(connection_.get(), buffer.data(), buffer.size(), 0);
            if (got > 0) bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + got);
        }
        return bytes_;
    }
    // Accepts the connection and never reads from it.
    bool accept_and_stall(milliseconds deadline = milliseconds(10000)) {
        pollfd p{.fd = listener_.get(), .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return false;
        connection_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return static_cast<bool>(connection_);
    }

private:
    platform::UniqueFd listener_;
    platform::UniqueFd connection_;
    std::uint16_t port_ = 0;
    test::Bytes bytes_;
};

TelemetryEndpoint endpoint(std::string id, std::string host, std::uint16_t port, std::string protocol,
                           bool enabled = true) {
    return {.id = id,
            .name = "gcs " + id,
            .host = std::move(host),
            .port = port,
            .protocol = std::move(protocol),
            .enabled = enabled};
}

TelemetryConfig udp_link(std::uint16_t port) {
    TelemetryConfig config;
    config.connection_type = "udp";
    config.udp_bind_port = port;
    return config;
}

// MAVLink frames a flight controller sends, each datagram holding `per_datagram` of them.
std::vector<test::Bytes> fc_datagrams(std::size_t count, std::size_t per_datagram) {
    std::vector<test::Bytes> datagrams;
    for (std::size_t i = 0; i < count; ++i) {
        test::Bytes datagram;
        for (std::size_t k = 0; k < per_datagram; ++k) {
            const auto frame = test::global_position_int(static_cast<std::int32_t>(i * 10 + k), 5, 7);
            datagram.insert(datagram.end(), frame.begin(), frame.end());
        }
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

class EndpointForwardingTest : public testing::Test {
protected:
    void start(std::vector<TelemetryEndpoint> endpoints) {
        ASSERT_TRUE(service_.start(udp_link(link_port_), std::move(endpoints)));
        ASSERT_TRUE(eventually([&] { return service_.transport_status().open; }));
    }
    EndpointCounters counters(const std::string& id) const {
        for (const auto& [entry, values] : service_.endpoint_status())
            if (entry == id) return values;
        ADD_FAILURE() << "no status entry for " << id;
        return {};
    }
    bool has_status(const std::string& id) const {
        const auto status = service_.endpoint_status();
        return std::ranges::any_of(status, [&](const auto& entry) { return entry.first == id; });
    }
    void send_from_fc(const std::vector<test::Bytes>& datagrams) {
        for (const auto& datagram : datagrams) fc_.send_to(link_port_, datagram);
    }

    std::uint16_t link_port_ = test::free_udp_port();
    test::UdpPeer fc_;
    TelemetryService service_{system_clock()};
};

TEST_F(EndpointForwardingTest, EveryEndpointGetsExactlyTheBytesTheFlightControllerSent) {
    UdpStation first, second;
    UdpStation over_ipv6(AF_INET6);
    TcpStation tcp;
    const test::LogCapture log("brix_server::services::telemetry");
    start({endpoint("u1", "127.0.0.1", first.port(), "udp"), endpoint("off", "127.0.0.1", 9, "udp", false),
           endpoint("t1", "127.0.0.1", tcp.port(), "tcp"), endpoint("upper", "127.0.0.1", 9, "TCP"),
           endpoint("named-tcp", "localhost", tcp.port(), "tcp"), endpoint("u2", "127.0.0.1", second.port(), "udp"),
           endpoint("u6", "[::1]", over_ipv6.port(), "udp")});
    // One frame, then four, to a datagram; the TCP stream is their concatenation.
    auto datagrams = fc_datagrams(150, 1);
    const auto grouped = fc_datagrams(50, 4);
    datagrams.insert(datagrams.end(), grouped.begin(), grouped.end());
    test::Bytes stream;
    for (const auto& datagram : datagrams) stream.insert(stream.end(), datagram.begin(), datagram.end());
    // Paced, and read as it comes, so no socket buffer on the way can overflow.
    for (std::size_t i = 0; i < datagrams.size(); i += 20) {
        send_from_fc({datagrams.begin() + static_cast<long>(i), datagrams.begin() + static_cast<long>(i + 20)});
        for (auto* station : {&first, &second, &over_ipv6}) ASSERT_EQ(station->receive(i + 20).size(), i + 20);
    }

    EXPECT_EQ(first.receive(datagrams.size()), datagrams);
    EXPECT_EQ(second.receive(datagrams.size()), datagrams);
    EXPECT_EQ(over_ipv6.receive(datagrams.size()), datagrams);
    EXPECT_EQ(tcp.receive(stream.size()), stream);
    EXPECT_TRUE(eventually([&] { return counters("t1").packets_sent == datagrams.size(); }));
    const auto udp = counters("u2");
    EXPECT_EQ(udp.packets_sent, datagrams.size());
    EXPECT_NE(udp.last_send_unix_s, 0u);
    EXPECT_EQ(udp.drops + udp.errors + udp.packets_received, 0u);
    EXPECT_EQ(counters("t1").drops, 0u);

    // Endpoints that were not set up keep zeroed counters; a disabled one has none.
    EXPECT_EQ(counters("upper").packets_sent, 0u);
    EXPECT_EQ(counters("named-tcp").packets_sent, 0u);
    EXPECT_FALSE(has_status("off"));
    EXPECT_EQ(log.count(fmt::format("UDP endpoint ready: gcs u1 (127.0.0.1:{}) bidirectional", first.port())), 1u);
    EXPECT_EQ(log.count("Unknown protocol 'TCP' for endpoint gcs upper (127.0.0.1:9), skipping"), 1u);
    EXPECT_EQ(log.count(fmt::format("Invalid TCP endpoint address 'localhost:{}': ", tcp.port())), 1u);
    EXPECT_EQ(log.count(fmt::format("TCP endpoint connected: gcs t1 (127.0.0.1:{})", tcp.port())), 1u);

    // Stopped, the counters stay; the next start begins them at zero.
    ASSERT_TRUE(service_.stop());
    EXPECT_EQ(counters("u1").packets_sent, datagrams.size());
    EXPECT_EQ(log.count(fmt::format("TCP writer thread exiting for gcs t1 (127.0.0.1:{})", tcp.port())), 1u);
    start({endpoint("u1", "127.0.0.1", first.port(), "udp")});
    EXPECT_EQ(counters("u1").packets_sent, 0u);
    EXPECT_FALSE(has_status("t1"));
}

TEST_F(EndpointForwardingTest, OnlyTheEndpointsOwnRepliesReachTheFlightController) {
    UdpStation station;
    start({endpoint("u1", "127.0.0.1", station.port(), "udp")});
    send_from_fc({test::heartbeat(2, 3, 0, 5, {.sys = 1, .comp = 1})});
    ASSERT_EQ(station.receive(1).size(), 1u);

    // The ground station's own socket: a command reaches the flight controller whole.
    const auto command = test::heartbeat(6, 8, 0, 0, {.sys = 255, .comp = 190});
    station.reply(command);
    const auto forwarded = fc_.wait_frame([](const auto& frame) { return frame.sys_id == 255; });
    ASSERT_TRUE(forwarded);
    EXPECT_TRUE(eventually([&] { return counters("u1").packets_received == 1; }));
    EXPECT_NE(counters("u1").last_receive_unix_s, 0u);

    // A stranger who learnt the endpoint's socket, an empty datagram and an oversized one are
    // ignored and not counted.
    const test::UdpPeer stranger;
    const auto& socket = reinterpret_cast<const sockaddr_in&>(station.sender());
    stranger.send_to(ntohs(socket.sin_port), test::heartbeat(6, 8, 0, 0, {.sys = 66, .comp = 190}));
    station.reply({});
    station.reply(test::Bytes(281, 0xFD));
    // A last good reply shows that everything before it was looked at.
    station.reply(test::heartbeat(6, 8, 0, 0, {.sys = 254, .comp = 190}));
    ASSERT_TRUE(fc_.wait_frame([](const auto& frame) { return frame.sys_id == 254; }));
    EXPECT_TRUE(std::ranges::none_of(fc_.received(), [](const auto& frame) { return frame.sys_id == 66; }));
    EXPECT_EQ(counters("u1").packets_received, 2u);
}

TEST_F(EndpointForwardingTest, EndpointChangesActOnTheRunningLinkAtOnce) {
    UdpStation kept, removed, added;
    TcpStation tcp;
    const test::LogCapture log("brix_server::services::telemetry");
    auto stored = std::vector{endpoint("kept", "127.0.0.1", kept.port(), "udp"),
                              endpoint("removed", "127.0.0.1", removed.port(), "udp"),
                              endpoint("t1", "127.0.0.1", tcp.port(), "tcp")};
    start(stored);
    const auto first = fc_datagrams(1, 1);
    send_from_fc(first);
    ASSERT_EQ(kept.receive(1).size(), 1u);
    ASSERT_EQ(removed.receive(1).size(), 1u);
    ASSERT_EQ(tcp.receive(first[0].size()).size(), first[0].size());

    // One deleted, the TCP one disabled, one added: the running link follows without a restart.
    stored.erase(stored.begin() + 1);
    stored[1].enabled = false;
    stored.push_back(endpoint("added", "127.0.0.1", added.port(), "udp"));
    service_.update_endpoints(stored);
    EXPECT_FALSE(has_status("removed"));
    EXPECT_FALSE(has_status("t1"));
    EXPECT_EQ(log.count(fmt::format("TCP writer thread exiting for gcs t1 (127.0.0.1:{})", tcp.port())), 1u);
    // The removed station's reply no longer reaches the flight controller; the kept one's does.
    removed.reply(test::heartbeat(6, 8, 0, 0, {.sys = 77, .comp = 190}));
    kept.reply(test::heartbeat(6, 8, 0, 0, {.sys = 78, .comp = 190}));
    ASSERT_TRUE(fc_.wait_frame([](const auto& frame) { return frame.sys_id == 78; }));

    auto marker = test::global_position_int(424242, 5, 7);
    send_from_fc({marker});
    ASSERT_EQ(kept.receive(2).size(), 2u);
    EXPECT_EQ(kept.receive(2).back(), marker);
    ASSERT_EQ(added.receive(1).size(), 1u);
    EXPECT_EQ(added.receive(1).front(), marker);
    EXPECT_EQ(removed.receive(2, milliseconds(300)).size(), 1u);
    EXPECT_EQ(tcp.receive(first[0].size() + 1, milliseconds(300)).size(), first[0].size());
    EXPECT_TRUE(std::ranges::none_of(fc_.received(), [](const auto& frame) { return frame.sys_id == 77; }));
    // The kept endpoint went on counting; the added one began at zero.
    EXPECT_EQ(counters("kept").packets_sent, 2u);
    EXPECT_EQ(counters("kept").packets_received, 1u);
    EXPECT_EQ(counters("added").packets_sent, 1u);

    // Enabled again, the TCP endpoint connects anew, with fresh counters.
    stored[1].enabled = true;
    service_.update_endpoints(stored);
    EXPECT_EQ(counters("t1").packets_sent, 0u);
    const auto connected = fmt::format("TCP endpoint connected: gcs t1 (127.0.0.1:{})", tcp.port());
    EXPECT_TRUE(eventually([&] { return log.count(connected) == 2; }));
    ASSERT_TRUE(service_.stop());
    // Stopped, a change only waits for the next start.
    service_.update_endpoints({});
    EXPECT_TRUE(has_status("kept"));
}

TEST_F(EndpointForwardingTest, NamesAreResolvedAwayFromTheLinkAndLoopbackNamesRefused) {
    UdpStation station;
    const test::LogCapture log("brix_server::services::telemetry");
    start({endpoint("named", "localhost", station.port(), "udp"), endpoint("u1", "127.0.0.1", station.port(), "udp")});
    send_from_fc(fc_datagrams(5, 1));
    EXPECT_TRUE(eventually([&] { return counters("u1").packets_sent == 5 && counters("named").errors == 5; }));
    const auto named = counters("named");
    EXPECT_EQ(named.packets_sent, 0u);
    EXPECT_NE(named.last_error_unix_s, 0u);
    // Only the literal endpoint's five arrive.
    EXPECT_EQ(station.receive(6, milliseconds(300)).size(), 5u);
    EXPECT_TRUE(log.wait_for([&](const std::string& line) {
        return line.contains(fmt::format("UDP endpoint localhost:{} not sent to: ", station.port())) &&
               line.contains("refused");
    }));
}

TEST(EndpointQueueTest, AFullQueueEvictsTheOldestAndWarnsEveryHundred) {
    const test::LogCapture log("brix_server::services::telemetry");
    auto queue = std::make_shared<EndpointQueue>();
    auto status = std::make_shared<EndpointStatus>();
    {
        TcpEndpointSink sink(queue, status, system_clock());
        for (std::uint8_t i = 0; i < 255; ++i) sink.send(std::vector<std::uint8_t>{i});
        sink.send(std::vector<std::uint8_t>{255});
        EXPECT_EQ(status->drops, 0u);
        sink.send(std::vector<std::uint8_t>{0, 0});  // the 257th
        EXPECT_EQ(status->drops, 1u);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"TCP forwarder queue overflow: 1 packets dropped so far"});
        for (int i = 0; i < 100; ++i) sink.send(std::vector<std::uint8_t>{1, 2, 3});
        EXPECT_EQ(log.count("TCP forwarder queue overflow: 101 packets dropped so far"), 1u);
        EXPECT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(status->packets_sent, 357u);
        EXPECT_EQ(status->drops, 101u);
        EXPECT_EQ(status->errors + status->packets_received + status->last_receive_unix_s, 0u);
    }
    // The oldest went first; dropping the sink closed the queue, which still gives what it holds.
    const auto first = queue->pop(milliseconds(0));
    ASSERT_TRUE(std::holds_alternative<Frame>(first));
    EXPECT_EQ(std::get<Frame>(first), Frame{101});
    for (int i = 1; i < 256; ++i) ASSERT_TRUE(std::holds_alternative<Frame>(queue->pop(milliseconds(0))));
    EXPECT_TRUE(std::holds_alternative<EndpointQueue::Closed>(queue->pop(seconds(5))));

    // Closed because its endpoint left the link, a queue drops what it held and takes nothing more.
    auto leaving = std::make_shared<EndpointQueue>();
    TcpEndpointSink gone(leaving, status, system_clock());
    gone.send(std::vector<std::uint8_t>{7});
    gone.close();
    gone.send(std::vector<std::uint8_t>{8});
    EXPECT_TRUE(std::holds_alternative<EndpointQueue::Closed>(leaving->pop(milliseconds(0))));
}

TEST_F(EndpointForwardingTest, AStationThatStopsReadingHoldsNeitherTheLinkNorTheStop) {
    UdpStation station;
    TcpStation stalled(4096);
    const test::LogCapture log("brix_server::services::telemetry");
    start({endpoint("t1", "127.0.0.1", stalled.port(), "tcp"), endpoint("u1", "127.0.0.1", station.port(), "udp")});
    ASSERT_TRUE(stalled.accept_and_stall());
    // Once the flight controller is latched, far more than the connection's buffers can grow to
    // (4 MiB on loopback), in the largest chunks: the writer's sends stop going through. The
    // bytes need not be frames.
    send_from_fc({test::heartbeat(2, 3, 0, 5, {.sys = 1, .comp = 1})});
    ASSERT_EQ(station.receive(1).size(), 1u);
    std::vector<test::Bytes> datagrams;
    for (int i = 0; i < 4000; ++i) datagrams.emplace_back(kChunkSize, static_cast<std::uint8_t>(i));
    for (std::size_t i = 0; i < datagrams.size(); i += 50) {
        send_from_fc({datagrams.begin() + static_cast<long>(i), datagrams.begin() + static_cast<long>(i + 50)});
        // The UDP station gets every chunk while the TCP writer is stuck.
        ASSERT_EQ(station.receive(i + 51).size(), i + 51);
    }
    EXPECT_EQ(counters("t1").packets_sent, datagrams.size() + 1);
    EXPECT_TRUE(log.wait_for([&](const std::string& line) {
        return line.contains(
            fmt::format("TCP write failed for gcs t1 (127.0.0.1:{}), marking disconnected", stalled.port()));
    }));
    // The writer is stuck in a write again once it reconnects; stop cuts that short.
    ASSERT_TRUE(service_.stop());
    EXPECT_FALSE(service_.running());
}

}  // namespace
}  // namespace brix::telemetry
