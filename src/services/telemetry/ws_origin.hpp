// The cross-site check of a MAVLink WebSocket upgrade: a browser page may open the socket only
// from the origin the server was reached at, so a page of another site, or of another port of
// the device's host (another web service on the board), cannot drive the flight controller with
// the operator's cookie. Requests without an Origin (ground-station tools) are not browsers and
// pass. Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string_view>

namespace brix::telemetry {

// The refusal text for an upgrade whose Origin does not name the host and port of its Host
// header ("Invalid WebSocket origin", "Invalid WebSocket host", "WebSocket origin not allowed"),
// or nothing when it passes. The scheme may be http or https (a proxy in front may speak TLS);
// a port left out is the scheme's default on both sides, and host names compare without ASCII
// case.
std::optional<std::string_view> origin_refusal(std::optional<std::string_view> origin,
                                               std::optional<std::string_view> host);

}  // namespace brix::telemetry
