// A host name looked up through the system resolver, keeping the first address it answers (the
// one its own ordering prefers). Blocks as long as the resolver's own time limits; any thread.
#pragma once

#include <sys/socket.h>

#include <expected>
#include <optional>
#include <string>

namespace brix::platform {

// The first address of the host with the port or service filled in; nothing when the resolver
// answered without an address; the resolver's error text when it refused.
// socket_type: SOCK_DGRAM or SOCK_STREAM; family: AF_UNSPEC, AF_INET or AF_INET6.
std::expected<std::optional<sockaddr_storage>, std::string> first_address(const std::string& host,
                                                                          const std::string& service, int socket_type,
                                                                          int family = AF_UNSPEC);

}  // namespace brix::platform
