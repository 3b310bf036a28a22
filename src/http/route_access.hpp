// Who may reach a route: declared with each route and each file service in build_app, and read
// by the request gate through the router's match, so the route table is the one place that says
// which paths are public. Plain values; any thread.
#pragma once

namespace brix::http {

// The stream token that may open a route in place of a session; each kind has its own refusal
// when a request carries neither.
enum class StreamGrant {
    kNone,
    kHlsFiles,       // the HLS directory, with an HLS-scoped token
    kLegacyPreview,  // the MJPEG and WebSocket preview, with an HLS-scoped token
    kMavlinkSocket,  // the MAVLink WebSocket, with a MAVLink-scoped token
};

struct RouteAccess {
    enum class Level {
        kPublic,   // passes the gate without identity, whatever credentials it carries
        kSession,  // a session, a trusted-network peer, or the stream token the grant names
        // As kSession at the gate; the handler then demands the admin role (auth::require_admin)
        // after reading its input, so a malformed request answers 400 before a role answers 403.
        kAdmin,
    };
    Level level = Level::kSession;
    StreamGrant stream = StreamGrant::kNone;
    // Still reachable by a user who must change the password first.
    bool password_change_exempt = false;

    constexpr RouteAccess exempt() const {
        auto access = *this;
        access.password_change_exempt = true;
        return access;
    }
    // What the gate decides on: everything but the role the handler checks.
    constexpr bool same_gate_access(const RouteAccess& other) const {
        return (level == Level::kPublic) == (other.level == Level::kPublic) && stream == other.stream &&
               password_change_exempt == other.password_change_exempt;
    }
    bool operator==(const RouteAccess&) const = default;
};

inline constexpr RouteAccess kPublic{.level = RouteAccess::Level::kPublic};
inline constexpr RouteAccess kSession{};
inline constexpr RouteAccess kAdmin{.level = RouteAccess::Level::kAdmin};

constexpr RouteAccess stream_access(StreamGrant grant) {
    return {.stream = grant};
}

}  // namespace brix::http
