// The cross-site check of a MAVLink WebSocket upgrade: a browser page may open the socket with
// a credential the browser sends by itself only from the origin the server was reached at, so a
// page of another site, or of another port of the device's host (another web service on the
// board), cannot drive the flight controller with the operator's cookie. A page that sends a
// token it was given may also be of an origin the cross-origin layer lets read answers: it got
// the token in such an answer. Requests without an Origin (ground-station tools) are not
// browsers and pass. Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string_view>

namespace brix::telemetry {

// What admitted the upgrade.
enum class UpgradeCredential {
    kAmbient,  // the session cookie or a trusted-network peer's address: there whichever page asks
    kHeld,     // a bearer token or a stream token: only a page that holds it can send it
};

// The refusal text for an upgrade whose Origin does not name the host and port of its Host
// header ("Invalid WebSocket origin", "Invalid WebSocket host", "WebSocket origin not allowed"),
// or nothing when it passes; with a held credential an origin the cross-origin layer admits
// passes too. The scheme may be http or https (a proxy in front may speak TLS); a port left out
// is the scheme's default on both sides, and host names compare without ASCII case.
std::optional<std::string_view> origin_refusal(std::optional<std::string_view> origin,
                                               std::optional<std::string_view> host, UpgradeCredential credential);

}  // namespace brix::telemetry
