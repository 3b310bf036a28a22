// The network speed test: the default gateway and a ping of it, a ping of a public resolver, a
// timed download from and upload to a speed-test service, and three name lookups, one after the
// other. Every failure is reported inside the report. Stateless; any thread (blocking, each
// program within its own time limit).
#pragma once

#include <string>

#include <boost/json/object.hpp>

#include "clock/clock.hpp"

namespace brix::system {

inline constexpr const char* kInternetPingTarget = "1.1.1.1";

struct SpeedTestTargets {
    // Scheme, host and port of the speed-test service, without a trailing "/"; it serves
    // /__down?bytes=N and takes POST /__up.
    std::string base_url;
    // The host names looked up: the service's, a public DNS provider's, the update server's.
    std::string service_host;
    std::string dns_provider_host;
    std::string update_server_host;

    // ZUB_SPEEDTEST_BASE_URL and ZUB_SPEEDTEST_DNS_HOST, else the built-in defaults; the update
    // server is the one the update service polls by default.
    static SpeedTestTargets from_env();
};

// {"dns", "download", "gateway", "gateway_ping", "generated_at", "internet_ping", "upload"}.
boost::json::object speed_test(const SpeedTestTargets& targets, const Clock& clock);

}  // namespace brix::system
