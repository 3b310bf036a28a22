#include "text/ip_literal.hpp"

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace brix::text {

bool is_ipv6_literal(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;  // the parser would stop there
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

bool is_ip_literal(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    in_addr address{};
    return ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1 || is_ipv6_literal(text);
}

}  // namespace brix::text
