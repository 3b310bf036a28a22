/*
 * Runs the measurements in sequence and collects their JSON results into one report. from_env
 * settles the addresses beforehand, and speed_test only uses them. A step that fails puts its
 * error object in its own slot, so the later steps still run.
 */
#include "services/system/admin/speed_test.hpp"

#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>

#include "clock/rfc3339.hpp"
#include "config/env.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "services/system/admin/default_gateway.hpp"
#include "services/system/admin/dns_test.hpp"
#include "services/system/admin/ping_test.hpp"
#include "services/system/admin/speed_transfer.hpp"

#ifndef BRIX_SPEEDTEST_DEFAULT_BASE_URL
#error "BRIX_SPEEDTEST_DEFAULT_BASE_URL must be set by the build"
#endif

namespace brix::system {
namespace {

constexpr const char* kDefaultDnsProviderHost = "dns.google";

// The URL's host (an IPv6 address without its brackets); the text itself when it is no URL
// with a host.
std::string url_host(const std::string& url) {
    // The fallback lets a setting written as a bare host name, which has no scheme and does not
    // parse as a URI, still be looked up as it stands.
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed || parsed->host_address().empty()) return url;
    return parsed->host_address();
}

}  // namespace

SpeedTestTargets SpeedTestTargets::from_env() {
    std::string base = config::env_nonempty("ZUB_SPEEDTEST_BASE_URL").value_or(BRIX_SPEEDTEST_DEFAULT_BASE_URL);
    while (base.ends_with('/')) base.pop_back();
    SpeedTestTargets targets;
    targets.service_host = url_host(base);
    targets.base_url = std::move(base);
    targets.dns_provider_host = config::env_nonempty("ZUB_SPEEDTEST_DNS_HOST").value_or(kDefaultDnsProviderHost);
    targets.update_server_host = url_host(BRIX_OTA_DEFAULT_BASE_URL);
    return targets;
}

boost::json::object speed_test(const SpeedTestTargets& targets, const Clock& clock) {
    const auto gateway = default_gateway();
    // Without a gateway there is nothing to ping, so an error object of the same shape takes its
    // place and "gateway" itself becomes null.
    auto gateway_ping = gateway ? ping_test(*gateway)
                                : json::sorted_object({{"error", "no default gateway found (check network config)"}});
    auto internet_ping = ping_test(kInternetPingTarget);
    // 8,000,000 bytes are 64 Mbit, about 8 s on an 8 Mbit/s line.
    auto download = download_speed(targets.base_url + "/__down?bytes=8000000");
    auto upload = upload_speed(targets.base_url + "/__up");
    boost::json::array dns;
    for (const auto* host : {&targets.service_host, &targets.dns_provider_host, &targets.update_server_host})
        dns.push_back(dns_test(*host, clock));
    return json::sorted_object({
        {"dns", std::move(dns)},
        {"download", std::move(download)},
        {"gateway", json::nullable(gateway)},
        {"gateway_ping", std::move(gateway_ping)},
        {"generated_at", boost::json::value(format_rfc3339_utc(clock.system_now()))},
        {"internet_ping", std::move(internet_ping)},
        {"upload", std::move(upload)},
    });
}

}  // namespace brix::system
