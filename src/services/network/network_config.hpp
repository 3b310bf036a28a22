// The operator's network settings: the interface name (only stored and reported) and the
// dynamic DNS account. The record of the configuration's request body and its stored row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

namespace brix::network {

struct NetworkConfig {
    std::string interface;
    bool dynamic_dns_enabled = false;
    std::optional<std::string> ddns_provider;
    std::optional<std::string> ddns_hostname;
    // For DuckDNS the account token.
    std::optional<std::string> ddns_username;
    std::optional<std::string> ddns_password;
};
BOOST_DESCRIBE_STRUCT(NetworkConfig, (),
                      (interface, dynamic_dns_enabled, ddns_provider, ddns_hostname, ddns_username, ddns_password))

// Stands in answers for a stored password or DuckDNS token; sent back, it keeps the stored one.
inline constexpr std::string_view kPasswordMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// The first rule the record breaks, as the client reads it. The dynamic DNS fields are checked
// only when dynamic DNS is on.
std::optional<std::string> network_config_error(const NetworkConfig& config);

}  // namespace brix::network
