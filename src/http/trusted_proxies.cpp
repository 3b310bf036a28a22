/*
 * Holds the list of proxy addresses and uses it to work out which client a forwarded request came
 * from. Configured entries, peers and header entries are normalised by the same function, so
 * different spellings of one address compare equal.
 */
#include "http/trusted_proxies.hpp"

#include <algorithm>
#include <ranges>

#include "config/env.hpp"
#include "logger/process_log.hpp"
#include "text/strings.hpp"

namespace brix::http {
namespace {

// An IPv4 address written as IPv4-mapped IPv6 is that IPv4 address, as a dual-stack socket shows it.
std::optional<text::IpAddress> address_of(std::string_view text) {
    text = text::trim(text);
    // Brackets around an IPv6 address are removed, so "[::1]" is parsed as "::1"; a port after the
    // bracket keeps them in place.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    auto address = text::IpAddress::parse(text);
    if (address && address->is_v4_mapped()) return text::IpAddress::v4(*address->carried_v4());
    return address;
}

}  // namespace

TrustedProxies TrustedProxies::parse(std::string_view text) {
    const auto log = log::target("brix_server::http");
    TrustedProxies proxies;
    for (const auto entry : text::comma_list(text)) {
        if (auto address = address_of(entry)) {
            proxies.proxies_.push_back(*address);
        } else {
            log->warn("ZUB_TRUSTED_PROXIES: ignoring malformed entry {}", text::quoted(entry));
        }
    }
    if (!proxies.proxies_.empty())
        log->info("ZUB_TRUSTED_PROXIES: the client address of {} proxies' requests is read from X-Forwarded-For",
                  proxies.proxies_.size());
    return proxies;
}

const TrustedProxies& TrustedProxies::from_env() {
    return config::parsed_env_once<TrustedProxies>("ZUB_TRUSTED_PROXIES");
}

bool TrustedProxies::contains(const text::IpAddress& address) const {
    return std::ranges::find(proxies_, address) != proxies_.end();
}

bool TrustedProxies::contains(std::string_view address) const {
    // With no proxies configured, the text is not even parsed.
    if (proxies_.empty()) return false;
    const auto parsed = address_of(address);
    return parsed && contains(*parsed);
}

std::optional<std::string> TrustedProxies::client_behind(std::string_view peer,
                                                         std::span<const std::string_view> forwarded_for) const {
    if (!contains(peer)) return std::nullopt;
    // A proxy appends the address it received the request from, so the walk goes from the last
    // field's last entry backwards. With proxies P and Q, peer P and the header "X, C, Q", Q is
    // skipped and C is returned; X, which the client could have written itself, is never looked
    // at.
    for (const auto field : std::views::reverse(forwarded_for)) {
        for (const auto entry : std::views::reverse(text::comma_list(field))) {
            const auto address = address_of(entry);
            // An unreadable entry ends the search, rather than letting one further left be taken
            // for the client.
            if (!address) return std::nullopt;
            if (!contains(*address)) return address->to_string();
        }
    }
    return std::nullopt;
}

}  // namespace brix::http
