// A loopback TCP port in one of three states: accepting, closed (refused at once), or silent:
// listening with its accept queue full, so further connection attempts get no answer at all,
// the way a firewall that drops packets behaves.
#pragma once

#include <cstdint>

#include "device/tcp_probe.hpp"

namespace brix::test {

class LoopbackPort {
public:
    enum class Kind { kListening, kClosed, kSilent };

    explicit LoopbackPort(Kind kind);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    std::uint16_t port() const { return port_; }
    device::ProbeTarget target() const { return {"127.0.0.1", port_}; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace brix::test
