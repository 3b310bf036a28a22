/*
 * Turns a comma-separated list of IPv4 ranges into pairs of network and mask, and tests peer
 * addresses against them. Entries and peers go through the same address parser, so both are
 * compared as host-order numbers. An empty list contains no peer.
 */
#include "middleware/trusted_networks.hpp"

#include "config/env.hpp"
#include "logger/process_log.hpp"
#include "text/ip_address.hpp"
#include "text/strings.hpp"

namespace brix::middleware {
namespace {

std::optional<TrustedNetworks::Entry> parse_entry(std::string_view entry) {
    if (entry.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 ranges are not supported
    const auto slash = entry.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto address = parse_dotted_quad(text::trim(entry.substr(0, slash)));
    const auto prefix = text::parse_unsigned(text::trim(entry.substr(slash + 1)));
    if (!address || !prefix || *prefix > 32) return std::nullopt;
    // Prefix 0 is a case of its own because shifting a 32-bit value by 32 is undefined; its mask
    // of 0 matches every IPv4 peer.
    const std::uint32_t mask = *prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - *prefix);
    return TrustedNetworks::Entry{*address & mask, mask};
}

}  // namespace

std::optional<std::uint32_t> parse_dotted_quad(std::string_view text) {
    const auto address = text::IpAddress::parse(text);
    if (!address || !address->is_v4()) return std::nullopt;
    return address->v4_value();
}

TrustedNetworks TrustedNetworks::parse(std::string_view text) {
    const auto log = log::target("brix_server::middleware");
    TrustedNetworks networks;
    for (const auto entry : text::comma_list(text)) {
        if (auto parsed = parse_entry(entry)) {
            networks.entries_.push_back(*parsed);
        } else {
            log->warn("ZUB_TRUST_LOCAL_CIDR: ignoring malformed entry {}", text::quoted(entry));
        }
    }
    if (!networks.entries_.empty()) {
        log->info(
            "ZUB_TRUST_LOCAL_CIDR: trusted-network auth bypass active for {} CIDR(s); unauthenticated /api/* "
            "peers from these ranges get a viewer-role session",
            networks.entries_.size());
    }
    return networks;
}

const TrustedNetworks& TrustedNetworks::from_env() {
    return config::parsed_env_once<TrustedNetworks>("ZUB_TRUST_LOCAL_CIDR");
}

bool TrustedNetworks::contains(std::string_view peer_address) const {
    const auto address = parse_dotted_quad(peer_address);
    if (!address) return false;
    for (const auto& e : entries_) {
        // Works only because the stored network already has its host bits cleared.
        if ((*address & e.mask) == e.network) return true;
    }
    return false;
}

}  // namespace brix::middleware
