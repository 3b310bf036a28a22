// The reverse proxies in front of the device (ZUB_TRUSTED_PROXIES): a request that comes through
// one of them names its client in X-Forwarded-For, and only for those is that header believed.
// Parsed once, then only read, from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/ip_address.hpp"

namespace brix::http {

class TrustedProxies {
public:
    // Comma-separated IP addresses; malformed ones are skipped with a warning each.
    static TrustedProxies parse(std::string_view text);
    // The process-wide list from ZUB_TRUSTED_PROXIES, read on first use; empty when unset.
    static const TrustedProxies& from_env();

    bool empty() const { return proxies_.empty(); }
    // Whether the address (an IPv4 one also written as IPv4-mapped IPv6) is one of them.
    bool contains(std::string_view address) const;

    // For a request from peer: the client a proxy forwarded it for, in its standard text form,
    // which is the right-most X-Forwarded-For entry (over all the fields, in order) that is not
    // itself a proxy. Nothing when the peer is no proxy, or the header names no such client or
    // one that is not an address: the peer is the client then.
    std::optional<std::string> client_behind(std::string_view peer,
                                             std::span<const std::string_view> forwarded_for) const;

private:
    bool contains(const text::IpAddress& address) const;

    std::vector<text::IpAddress> proxies_;
};

}  // namespace brix::http
