/*
 * Sets up a real IPv4 socket on a port the system picks and leaves it listening, closed or with a
 * full queue. Nothing here calls accept: the kernel completes connections by itself while the
 * queue has room.
 */
#include "support/loopback_port.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brix::test {

LoopbackPort::LoopbackPort(Kind kind) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The bind asked for port 0, so the number chosen has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The number is kept after the close, so connecting to it finds no listener.
    if (kind == Kind::kClosed) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    EXPECT_EQ(::listen(listener_, kind == Kind::kSilent ? 0 : 8), 0);
    if (kind == Kind::kSilent) {
        // A backlog of 0 holds one established connection; this one fills it.
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
}

LoopbackPort::~LoopbackPort() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
}

}  // namespace brix::test
