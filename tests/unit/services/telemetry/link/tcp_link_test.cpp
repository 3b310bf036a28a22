// The link thread as a TCP client of a flight controller (or simulator) listening on loopback.
#include "services/telemetry/link/link_thread.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "services/telemetry/telemetry_service.hpp"
#include "support/eventually.hpp"
#include "support/fc_frames.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_port.hpp"
#include "support/udp_peer.hpp"

namespace brix::telemetry {
namespace {

using test::eventually;

TelemetryConfig tcp_config(std::uint16_t port) {
    TelemetryConfig config;
    config.connection_type = "tcp";
    config.serial_port = "127.0.0.1:" + std::to_string(port);
    return config;
}

// A flight controller that listens for the server's connection.
class TcpFlightController {
public:
    // The port is left at zero in the bind, so the kernel picks a free one and getsockname reads
    // it back. The listener is therefore ready, and port() valid, before a test starts its
    // service.
    TcpFlightController() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~TcpFlightController() {
        drop();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    // Polls for up to ten seconds first, so a link that never connects fails the test instead of
    // hanging it in accept4. The new descriptor overwrites connection_, so an earlier connection
    // has to be dropped before the next accept.
    bool accept_connection() {
        pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 10000) != 1) return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the whole test process.
    void send(const test::Bytes& bytes) const { ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // TCP keeps no frame boundaries, so the bytes are gathered and parsed again from the start
    // after each read: a request split over two reads is found with the second. A timeout, a
    // closed stream or 100 reads without a match give false.
    bool wait_version_request() const {
        test::Bytes received;
        for (int reads = 0; reads < 100; ++reads) {
            pollfd p{.fd = connection_, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 10000) != 1) return false;
            test::Bytes chunk(1024);
            const auto got = ::recv(connection_, chunk.data(), chunk.size(), 0);
            if (got <= 0) return false;
            received.insert(received.end(), chunk.begin(), chunk.begin() + got);
            for (const auto& frame : test::parse_all(received)) {
                if (test::is_version_request(frame)) return true;
            }
        }
        return false;
    }
    void drop() {
        if (connection_ >= 0) ::close(connection_);
        // Resetting to -1 makes a second drop() harmless; the destructor calls it again after a
        // test already has.
        connection_ = -1;
    }

private:
    int listener_;
    int connection_ = -1;
    std::uint16_t port_ = 0;
};

TEST(TcpLink, ConnectsLosesItsPeerAndReconnects) {
    TcpFlightController fc;
    TelemetryService service(system_clock());
    test::LogCapture log("brix_server::services::telemetry");
    ASSERT_TRUE(service.start(tcp_config(fc.port()), {}));
    ASSERT_TRUE(fc.accept_connection());
    // The kernel completes the handshake on its own, so the accept can succeed before the link
    // thread has marked the transport open.
    ASSERT_TRUE(eventually([&] { return service.transport_status().open; }));
    fc.send(test::heartbeat(2, 3, 0, 5, {.sys = 4, .comp = 1}));
    ASSERT_TRUE(fc.wait_version_request());

    fc.drop();
    ASSERT_TRUE(fc.accept_connection());  // after ten reads of the closed stream
    ASSERT_TRUE(eventually([&] { return service.cells().transport_reopen_count == 1; }));
    EXPECT_EQ(log.count("MAVLink transport read error (10x): connection closed by peer"), 1u);
    fc.send(test::heartbeat(2, 3, 0, 5, {.sys = 4, .comp = 1}));
    ASSERT_TRUE(fc.wait_version_request());  // still unanswered: asked again on the new connection
    ASSERT_TRUE(service.stop());
}

TEST(TcpLink, ARefusedConnectionIsReported) {
    test::LoopbackPort closed(test::LoopbackPort::Kind::kClosed);
    TelemetryService service(system_clock());
    ASSERT_TRUE(service.start(tcp_config(closed.port()), {}));
    const auto error = "connect tcp 127.0.0.1:" + std::to_string(closed.port()) + ": Connection refused";
    // start() succeeds although nothing listens there; the refusal shows up later, in the status
    // that the link thread fills in.
    ASSERT_TRUE(eventually([&] { return service.transport_status().last_error == error; }));
    EXPECT_FALSE(service.transport_status().open);
    ASSERT_TRUE(service.stop());
}

}  // namespace
}  // namespace brix::telemetry
