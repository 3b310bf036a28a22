// The IPv4 networks whose peers get a read-only session without a token (ZUB_TRUST_LOCAL_CIDR).
// Parsed once, then only read, from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brix::middleware {

class TrustedNetworks {
public:
    struct Entry {
        std::uint32_t network;  // host order, host bits cleared
        std::uint32_t mask;
    };

    // Comma-separated "a.b.c.d/p" entries; malformed ones are skipped with a warning each.
    static TrustedNetworks parse(std::string_view text);

    // The process-wide list from ZUB_TRUST_LOCAL_CIDR, read on first use.
    static const TrustedNetworks& from_env();

    // Whether a peer (a dotted IPv4 text; anything else is never trusted) lies in a network.
    bool contains(std::string_view peer_address) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// Four decimal numbers from 0 to 255 (no leading zeros) joined by dots, in host order.
std::optional<std::uint32_t> parse_dotted_quad(std::string_view text);

}  // namespace brix::middleware
