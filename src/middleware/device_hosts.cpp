/*
 * Decides whether a Host header names this device, comparing its host part, without the port,
 * against sources ordered from cheap to costly. Address literals and the name lists come first,
 * then the system's host name, and last the stored network configuration. The first match ends the
 * search, and a header that can't be split matches nothing.
 */
#include "middleware/device_hosts.hpp"

#include <algorithm>
#include <exception>

#include "config/env.hpp"
#include "device/host_stats.hpp"
#include "http/headers.hpp"
#include "http/origin.hpp"
#include "services/network/network_store.hpp"
#include "text/ip_address.hpp"
#include "text/strings.hpp"

namespace brix::middleware {
namespace {

constexpr std::string_view kFixedNames[] = {"localhost", "zub.local", "raspberrypi.local"};

bool is_host_name_of_device(std::string_view host) {
    const auto own = device::host_name();
    // An empty own name would otherwise let a bare ".local" pass the suffix comparison below.
    if (!own || own->empty()) return false;
    if (http::equal_ignoring_case(host, *own)) return true;
    constexpr std::string_view kLocal = ".local";
    // The length test comes first because substr throws when its start lies past the end. For the
    // own name "drone7", "drone7.local" passes with 12 = 6 + 6.
    return host.size() == own->size() + kLocal.size() && http::equal_ignoring_case(host.substr(0, own->size()), *own) &&
           http::equal_ignoring_case(host.substr(own->size()), kLocal);
}

bool is_dynamic_dns_name(std::string_view host, Database& database) {
    try {
        auto reader = database.read();
        const auto config = network::load_network_config(*reader);
        return config && config->dynamic_dns_enabled && config->ddns_hostname &&
               http::equal_ignoring_case(host, *config->ddns_hostname);
    } catch (const std::exception&) {
        return false;  // no read connection: the name cannot be confirmed
    }
}

}  // namespace

DeviceHosts DeviceHosts::parse(std::string_view names) {
    DeviceHosts hosts;
    for (const auto name : text::comma_list(names)) hosts.names_.emplace_back(name);
    return hosts;
}

const DeviceHosts& DeviceHosts::from_env() {
    return config::parsed_env_once<DeviceHosts>("ZUB_ALLOWED_HOSTS");
}

bool DeviceHosts::names_device(std::string_view host_header, Database* database) const {
    const auto authority = http::split_authority(host_header);
    if (!authority || authority->host.empty()) return false;
    const auto host = authority->host;
    // Rebinding needs a name that resolves to the device, so a host given as an address can't come
    // from it.
    if (text::IpAddress::parse(host)) return true;
    const auto named = [host](std::string_view name) { return http::equal_ignoring_case(host, name); };
    if (std::ranges::any_of(kFixedNames, named) || std::ranges::any_of(names_, named)) return true;
    if (is_host_name_of_device(host)) return true;
    // A null database leaves the dynamic DNS name unrecognized instead of failing the call.
    return database && is_dynamic_dns_name(host, *database);
}

}  // namespace brix::middleware
