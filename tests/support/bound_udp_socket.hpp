// A UDP socket of a test's own, bound to an IPv4 address (a loopback one, or one of a network
// namespace the test made) at the port given or, with 0, one the system picks. Closed with the
// object; not synchronised.
#pragma once

#include <cstdint>

#include "platform/unique_fd.hpp"

namespace brix::test {

class BoundUdpSocket {
public:
    explicit BoundUdpSocket(const char* address = "127.0.0.1", std::uint16_t port = 0);

    bool bound() const { return port_ != 0; }
    int fd() const { return fd_.get(); }
    // The port it is bound to; 0 when the bind failed.
    std::uint16_t port() const { return port_; }

private:
    platform::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

}  // namespace brix::test
