// Socket addresses as the link shows and compares them. Pure; any thread.
#pragma once

#include <sys/socket.h>

#include <string>

namespace brix::telemetry {

// "192.0.2.1:14550", or "[2001:db8::1]:14550" for IPv6.
std::string socket_address_text(const sockaddr_storage& address);

// The same family, address and port (IPv4 and IPv6 only; anything else never matches).
bool same_socket_address(const sockaddr_storage& a, const sockaddr_storage& b);

}  // namespace brix::telemetry
