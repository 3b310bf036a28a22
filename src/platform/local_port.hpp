// The port a socket is bound to.
#pragma once

#include <cstdint>

namespace brix::platform {

// IPv4 or IPv6; 0 when the descriptor is no bound socket of either.
std::uint16_t local_port(int fd);

}  // namespace brix::platform
