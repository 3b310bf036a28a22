// Telling an address written as text from a host name.
#pragma once

#include <string_view>

namespace brix::text {

// The whole text is an IPv4 address in dotted-decimal form or an IPv6 address (no brackets,
// no zone).
bool is_ip_literal(std::string_view text);
bool is_ipv6_literal(std::string_view text);

}  // namespace brix::text
