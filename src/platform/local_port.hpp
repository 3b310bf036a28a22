// The port a socket is bound to, and a loopback UDP port free at the moment of asking.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace brix::platform {

// IPv4 or IPv6; 0 when the descriptor is no bound socket of either.
std::uint16_t local_port(int fd);

// A UDP port of 127.0.0.1 that the system gave a socket bound and closed at once, for a child
// process to bind next; the error text when no socket could be bound.
std::expected<std::uint16_t, std::string> free_loopback_udp_port();

}  // namespace brix::platform
