/*
 * Opens and binds an IPv4 datagram socket in the constructor; a failure to open, parse or bind
 * leaves the port 0, so bound() reports false.
 */
#include "support/bound_udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace brix::test {

BoundUdpSocket::BoundUdpSocket(const char* address, std::uint16_t port)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (!fd_ || ::inet_pton(AF_INET, address, &local.sin_addr) != 1 ||
        ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return;
    }
    // Binding to port 0 makes the kernel choose, so the real number is read back from the socket.
    socklen_t length = sizeof local;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
}

}  // namespace brix::test
