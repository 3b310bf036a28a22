#include "auth/client_address.hpp"

#include "text/ip_literal.hpp"

namespace brix::auth {

std::string peer_address(const http::Request& request) {
    return text::is_ip_literal(request.peer) ? request.peer : std::string();
}

}  // namespace brix::auth
