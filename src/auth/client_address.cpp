/*
 * Returns the peer text unchanged when it parses as an IP address.
 */
#include "auth/client_address.hpp"

#include "text/ip_address.hpp"

namespace brix::auth {

std::string peer_address(const http::Request& request) {
    return text::IpAddress::parse(request.peer) ? request.peer : std::string();
}

}  // namespace brix::auth
