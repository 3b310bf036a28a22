#include "platform/tcp_probe.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brix::onboarding {
namespace {

// A loopback TCP port: listening, or bound and closed again so nothing answers on it.
std::uint16_t loopback_port(bool listening, int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t len = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    if (listening) {
        EXPECT_EQ(::listen(fd, 4), 0);
    } else {
        ::close(fd);
        fd = -1;
    }
    return ntohs(address.sin_port);
}

TEST(TcpProbe, ReportsEachTarget) {
    int open_fd = -1, closed_fd = -1;
    const std::uint16_t open_port = loopback_port(true, open_fd);
    const std::uint16_t closed_port = loopback_port(false, closed_fd);
    const ProbeTarget targets[] = {{"127.0.0.1", open_port}, {"127.0.0.1", closed_port}, {"not-an-ip", 80}};
    EXPECT_EQ(tcp_reachable(targets), (std::vector<bool>{true, false, false}));
    ::close(open_fd);
}

}  // namespace
}  // namespace brix::onboarding
