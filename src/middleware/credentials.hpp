// Where the request gate finds credentials: the bearer header, the session cookie, the
// stream_token query parameter, and the peer's address against the trusted networks.
// Pure functions over the request; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "http/request.hpp"
#include "middleware/trusted_networks.hpp"

namespace brix::middleware {

// The rest of the first Authorization value after "Bearer " (untrimmed, possibly empty), when
// that value holds only visible ASCII, spaces and tabs.
std::optional<std::string_view> bearer_token(const http::Headers& headers);

// The value of the first zub_session cookie over all Cookie fields.
std::optional<std::string_view> session_cookie(const http::Request& request);

// The first non-empty stream_token value of the query string, not percent-decoded.
std::optional<std::string_view> query_param(const http::Request& request);

// Whether the TCP peer is an IPv4 address inside one of the networks. Forwarding headers are
// never consulted: a client could write anything there.
bool trusted_peer(const http::Request& request, const TrustedNetworks& networks = TrustedNetworks::from_env());

}  // namespace brix::middleware
