/*
 * Checks a network configuration and returns the text of the first broken rule, or nullopt when
 * none is broken. The interface is checked in every case, the account fields after it and only
 * with dynamic DNS on.
 */
#include "services/network/network_config.hpp"

#include <algorithm>
#include <array>

#include "text/ip_address.hpp"
#include "text/strings.hpp"

namespace brix::network {
namespace {

bool is_interface_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool is_public_name(std::string_view hostname) {
    return hostname.find('.') != std::string_view::npos && !hostname.ends_with(".local") &&
           text::ascii_lower(hostname) != "localhost";
}

}  // namespace

std::optional<std::string> network_config_error(const NetworkConfig& config) {
    // all_of is true for an empty string, hence the separate test for one.
    if (config.interface.empty() || !std::ranges::all_of(config.interface, is_interface_char)) {
        return "interface must be non-empty and contain only alphanumeric characters, dots, hyphens, or underscores";
    }
    if (!config.dynamic_dns_enabled) return std::nullopt;
    static constexpr std::array<std::string_view, 4> kProviders{"noip", "duckdns", "dynu", "freedns"};
    // An absent provider counts as an empty one and gets the same answer as an unknown name; the
    // match is exact, so "DuckDNS" is refused.
    if (std::ranges::find(kProviders, config.ddns_provider.value_or("")) == kProviders.end()) {
        return "ddns_provider must be one of: noip, duckdns, dynu, freedns";
    }
    const std::string_view hostname = config.ddns_hostname ? std::string_view(*config.ddns_hostname) : "";
    if (hostname.empty()) return "ddns_hostname is required";
    if (text::IpAddress::parse(hostname)) return "ddns_hostname must be a domain name, not an IP address";
    if (!is_public_name(hostname)) return "ddns_hostname must be a valid public domain name";
    if (config.ddns_username.value_or("").empty()) return "ddns_username (or token for DuckDNS) is required";
    return std::nullopt;
}

}  // namespace brix::network
