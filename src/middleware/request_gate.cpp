#include "middleware/request_gate.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "auth/session_token.hpp"
#include "clock/clock.hpp"
#include "logger/process_log.hpp"
#include "middleware/browser_origin.hpp"
#include "middleware/credentials.hpp"
#include "middleware/device_hosts.hpp"
#include "middleware/malformed_path.hpp"
#include "middleware/stream_token.hpp"
#include "middleware/stream_token_playlist.hpp"
#include "middleware/token_owner.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::middleware {
namespace {

// How long the identity of a trusted-network peer claims to last; it serves one request only.
constexpr std::uint64_t kTrustedSessionSecs = 300;

const auto& gate_log() {
    static const auto logger = log::target("brix_server::middleware");
    return logger;
}

GateRefusal unauthorized(std::string message) {
    return {401, std::move(message)};
}

GateRefusal missing_credentials() {
    return unauthorized("Missing or invalid Authorization header");
}

GateRefusal foreign_host() {
    return {403, "Host not allowed"};
}

bool names_device(const http::Request& request, const GateContext& context) {
    const auto host = request.headers.get("Host");
    const auto& hosts = context.device_hosts ? *context.device_hosts : DeviceHosts::from_env();
    return host && hosts.names_device(*host, context.database.get());
}

// The cookie comes with every request the browser sends to the device's host, whichever page
// (of any site, through a rebound name, or of another port) caused it.
std::optional<GateRefusal> cookie_refusal(const http::Request& request, const GateContext& context) {
    if (!names_device(request, context)) return foreign_host();
    if (!acts_for_the_user(request) || !names_other_page(request)) return std::nullopt;
    if (context.warned_peers->first_time(request.peer)) {
        gate_log()->warn("Cross-origin request refused: {} {} from {} for the page {}",
                         text::sanitize_for_log(request.method), text::sanitize_for_log(request.path),
                         text::sanitize_for_log(request.peer),
                         text::sanitize_for_log(sending_page(request).value_or("")));
    }
    return GateRefusal{403, "Cross-origin request refused"};
}

// The holder's token version and session expiry ride along, so a playlist can be answered with
// segment addresses carrying a token renewed for the same session.
std::shared_ptr<const auth::Claims> stream_holder_claims(StreamTokenHolder holder, StreamScope scope) {
    auto claims = std::make_shared<auth::Claims>();
    claims->sub = std::move(holder.subject);
    claims->exp = holder.session_expiry;
    claims->token_version = holder.token_version;
    if (scope == StreamScope::kMavlink) claims->role = "telemetry-mavlink-ws";
    return claims;
}

std::shared_ptr<const auth::Claims> trusted_peer_claims() {
    auto claims = std::make_shared<auth::Claims>();
    claims->sub = auth::kTrustedNetworkSubject;
    claims->username = auth::kTrustedNetworkSubject;
    claims->role = "viewer";
    claims->exp = unix_seconds(system_clock().system_now()) + kTrustedSessionSecs;
    return claims;
}

// A stream token that may stand in for a session: the scope it must carry and the refusal when
// neither is given.
struct StreamPath {
    StreamScope scope;
    std::string_view missing_token_text;
};

std::optional<StreamPath> stream_path(http::StreamGrant grant) {
    switch (grant) {
        case http::StreamGrant::kNone:
            return std::nullopt;
        case http::StreamGrant::kHlsFiles:
            return StreamPath{StreamScope::kHls, "Missing token for /hls stream"};
        case http::StreamGrant::kLegacyPreview:
            return StreamPath{StreamScope::kHls, "Missing token for legacy preview stream"};
        case http::StreamGrant::kMavlinkSocket:
            return StreamPath{StreamScope::kMavlink, "Missing token for MAVLink WebSocket"};
    }
    return std::nullopt;
}

GateDecision admit_stream_token(std::string_view token, const StreamPath& stream, StreamTokenLapse lapse,
                                const GateContext& context) {
    const StreamTokenLookup lookup = [&context](std::string_view subject) -> std::optional<StreamTokenSubject> {
        if (!context.database) return std::nullopt;
        return stream_token_subject(*context.database, subject);
    };
    auto holder = verify_stream_token(*context.secret, token, stream.scope, lookup, system_clock(), lapse);
    if (!holder) return std::unexpected(unauthorized("Invalid or expired stream token"));
    return stream_holder_claims(std::move(*holder), stream.scope);
}

GateDecision admit_session(std::string_view token, const http::RouteAccess& access, const GateContext& context) {
    auto claims = auth::verify_jwt(token, *context.secret);
    if (!claims) return std::unexpected(unauthorized(std::string(auth::kInvalidTokenText)));
    if (!context.database) return std::unexpected(unauthorized("Server misconfigured"));

    auto owner = session_owner(*context.database, claims->sub);
    if (!owner) {
        gate_log()->debug("auth: token owner not found for sub={} ({})", text::sanitize_for_log(claims->sub),
                          text::sanitize_for_log(owner.error()));
        return std::unexpected(unauthorized("Token owner not found"));
    }
    if (owner->token_version != claims->token_version) {
        gate_log()->debug("auth: rejecting revoked token for sub={} (token.token_version={}, current={})",
                          text::sanitize_for_log(claims->sub), claims->token_version, owner->token_version);
        return std::unexpected(unauthorized("Token revoked"));
    }
    // The rights are the row's now, not those the token was signed with: a demotion, or a
    // restored table that names the user otherwise, holds from the next request on.
    claims->role = std::move(owner->role);
    claims->must_change_password = !owner->password_changed;
    if (claims->must_change_password && !access.password_change_exempt)
        return std::unexpected(GateRefusal{403, "Password change required", true});
    return std::make_shared<const auth::Claims>(std::move(*claims));
}

}  // namespace

GateDecision decide(const http::Request& request, const GateContext& context) {
    const std::string_view path = request.path;
    if (is_malformed_path(path)) return std::unexpected(GateRefusal{400, "Malformed path"});
    const auto access = context.router->access(request.method, path);
    if (access.level == http::RouteAccess::Level::kPublic) return nullptr;
    if (!context.secret) return std::unexpected(unauthorized("Server misconfigured"));

    if (const auto bearer = bearer_token(request.headers)) return admit_session(*bearer, access, context);
    // A stream token is held by the page that sends it; the cookie the browser adds by itself
    // to the same request is neither judged nor used, so the stream opens with the token's rights.
    const auto stream = stream_path(access.stream);
    const auto stream_token = stream ? query_param(request) : std::nullopt;
    if (stream_token) {
        // A player reloads a live playlist at the address it was first given, for as long as it
        // plays: that token is taken while its session lives; segments need a token in date.
        const bool live_playlist = access.stream == http::StreamGrant::kHlsFiles && is_playlist(path);
        const auto lapse = live_playlist ? StreamTokenLapse::kWithinSession : StreamTokenLapse::kRefused;
        return admit_stream_token(*stream_token, *stream, lapse, context);
    }
    if (const auto cookie = session_cookie(request)) {
        if (auto refusal = cookie_refusal(request, context)) return std::unexpected(std::move(*refusal));
        return admit_session(*cookie, access, context);
    }
    if (stream) return std::unexpected(unauthorized(std::string(stream->missing_token_text)));
    const bool trusted =
        context.trusted_networks ? trusted_peer(request, *context.trusted_networks) : trusted_peer(request);
    if (!trusted) return std::unexpected(missing_credentials());
    if (!names_device(request, context)) return std::unexpected(foreign_host());
    // The address is the browser's, not the page's: a page of another origin (one the
    // cross-origin layer lets read answers included) reads nothing by it.
    if (has_other_origin(request)) return std::unexpected(missing_credentials());
    return trusted_peer_claims();
}

http::Response refusal_response(const GateRefusal& refusal) {
    if (refusal.status != 403) return http::Response::text(refusal.status, refusal.message);
    auto response = http::Response::json(refusal.status, boost::json::object{{"error", refusal.message}});
    if (refusal.password_change_required) response.headers().set("X-Password-Change-Required", "1");
    return response;
}

http::Response authenticate(http::Request& request, const http::Handler& next, const GateContext& context) {
    auto decision = decide(request, context);
    if (!decision) return refusal_response(decision.error());
    request.claims = std::move(*decision);
    // A trusted peer's address is no session: its connections keep to the places without one.
    request.session = request.claims && request.claims->sub != auth::kTrustedNetworkSubject;
    return next(request);
}

}  // namespace brix::middleware
