// The identity a session token carries, and the identity the request gate hands to handlers.
// A plain value: copied freely, safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brix::auth {

inline constexpr std::string_view kIssuer = "zub";
inline constexpr std::string_view kAudience = "zub-api";
// The subject of the claims the request gate makes for a peer in a trusted network: no user has
// this id, so a token carrying it would be refused everywhere.
inline constexpr std::string_view kTrustedNetworkSubject = "trust-cidr";

// Members in the order they are written into a token.
struct Claims {
    std::string sub;  // the user's id
    std::string username;
    std::string role;
    std::uint64_t exp = 0;  // Unix seconds
    std::string iss{kIssuer};
    std::string aud{kAudience};
    std::int64_t token_version = 0;
    bool must_change_password = false;

    bool operator==(const Claims&) const = default;
};

}  // namespace brix::auth
