// The cross-site check of a MAVLink WebSocket upgrade: a browser page may open the socket only
// from the host the server was reached at, so another site cannot drive the flight controller
// with the operator's cookie. Requests without an Origin (ground-station tools) are not
// browsers and pass. Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string_view>

namespace brix::telemetry {

// The host of an authority ("host", "host:port", "[v6]:port"), white space trimmed; a bracketed
// IPv6 literal comes without its brackets. Nothing for an empty host or a '[' with no ']'.
std::optional<std::string_view> host_without_port(std::string_view authority);

// The refusal text for an upgrade whose Origin does not name the host of its Host header
// ("Invalid WebSocket origin", "Invalid WebSocket host", "WebSocket origin not allowed"), or
// nothing when it passes. Scheme and port play no part; host names compare without ASCII case.
std::optional<std::string_view> origin_refusal(std::optional<std::string_view> origin,
                                               std::optional<std::string_view> host);

}  // namespace brix::telemetry
