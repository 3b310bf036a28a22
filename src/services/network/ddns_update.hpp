// One dynamic DNS update: tells the chosen provider, through one curl run, that the host name
// is to point at the address the request comes from. Nothing is retried or scheduled. Blocking
// (at most about curl's time limit); any thread, any number at once.
#pragma once

#include <expected>
#include <string>

#include "services/network/ddns_settings.hpp"
#include "services/network/ddns_times.hpp"

namespace brix {
class Clock;
}

namespace brix::ddns {

struct UpdateRequest {
    std::string provider;  // "noip", "dynu", "freedns" or "duckdns", exactly
    std::string hostname;  // for DuckDNS the subdomain or the full name under its suffix
    std::string username;  // for DuckDNS the account token
    std::string password;  // unused for DuckDNS
};

// Success is "good" for DuckDNS and the provider's redacted answer for the others; failure is a
// text safe to log. Stores the attempt's time first, and the success time on success.
std::expected<std::string, std::string> update(const UpdateRequest& request, const DdnsSettings& settings,
                                               UpdateTimes& times, const Clock& clock);

}  // namespace brix::ddns
