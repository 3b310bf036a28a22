// Where the dynamic DNS providers take their updates: their public values by default. Tests
// point them at a local server.
#pragma once

#include <string>

namespace brix::ddns {

struct DdnsSettings {
    // Scheme and host of each provider's update endpoint, without a path.
    std::string dynu_base_url = "https://api.dynu.com";
    std::string noip_base_url = "https://dynupdate.no-ip.com";
    std::string freedns_base_url = "https://freedns.afraid.org";
    std::string duckdns_base_url = "https://www.duckdns.org";
    // A DuckDNS name is a subdomain of this.
    std::string duckdns_suffix = ".duckdns.org";
};

}  // namespace brix::ddns
