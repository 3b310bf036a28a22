// Whether some socket on this machine holds a UDP port, read from the kernel's socket tables
// without binding: a probe that bound the port itself would, for the moment it held it, make a
// wildcard listener's own bind fail.
#pragma once

#include <cstdint>

namespace brix::test {

// Whether an IPv4 or IPv6 UDP socket of the calling thread's network namespace, at any local
// address, is bound to the port.
bool udp_port_held(std::uint16_t port);

}  // namespace brix::test
