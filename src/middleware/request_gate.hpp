// The request gate, the layer in front of the router: it decides for every request whether it
// passes without identity, passes with the caller's claims in the request, or is refused.
// Identities come from a session token (bearer header or cookie, re-checked against the user's
// token version on every request), a stream token on the stream paths, or a trusted-network
// peer. Which of these a path takes is the access its route declares, read from the router.
// The two a browser sends by itself, the cookie and the peer's address, admit only requests to a
// name of the device, and the cookie acts only for the server's own pages. Roles are the
// handlers' business. Its only state is the set of peers warned about; many requests pass it at
// once.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "auth/claims.hpp"
#include "config/jwt_secret.hpp"
#include "db/database.hpp"
#include "http/handler.hpp"
#include "http/router.hpp"
#include "middleware/device_hosts.hpp"
#include "middleware/trusted_networks.hpp"
#include "middleware/warned_peers.hpp"

namespace brix::middleware {

// What the gate reads from the application state.
struct GateContext {
    std::shared_ptr<const JwtSecret> secret;
    std::shared_ptr<Database> database;
    // Nothing: the process-wide list from ZUB_TRUST_LOCAL_CIDR.
    std::optional<TrustedNetworks> trusted_networks;
    // The route table whose declared access decides each path; never null.
    const http::Router* router = nullptr;
    // The peers a cross-origin refusal was logged for; never null.
    std::shared_ptr<WarnedPeers> warned_peers = std::make_shared<WarnedPeers>();
    // Nothing: the process-wide list from ZUB_ALLOWED_HOSTS.
    std::optional<DeviceHosts> device_hosts = std::nullopt;
};

// A refusal: 400 and 401 answer the message as plain text, 403 as a JSON error.
struct GateRefusal {
    int status;
    std::string message;
    // The forced password change, which the web interface knows by its header.
    bool password_change_required = false;

    bool operator==(const GateRefusal&) const = default;
};

// The claims to admit the request with (null: no identity), or the refusal.
using GateDecision = std::expected<std::shared_ptr<const auth::Claims>, GateRefusal>;

GateDecision decide(const http::Request& request, const GateContext& context);

// The answer a refusal gives.
http::Response refusal_response(const GateRefusal& refusal);

// The layer: decides, then either answers the refusal or puts the claims into the request and
// runs the rest of the chain.
http::Response authenticate(http::Request& request, const http::Handler& next, const GateContext& context);

}  // namespace brix::middleware
