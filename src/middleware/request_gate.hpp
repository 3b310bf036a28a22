// The request gate, the layer in front of the router: it decides for every request whether it
// passes without identity, passes with the caller's claims in the request, or is refused.
// Identities come from a session token (bearer header or cookie, re-checked against the user's
// token version on every request), a stream token on the stream paths, or a trusted-network
// peer. Which of these a path takes is the access its route declares, read from the router.
// Roles are the handlers' business. Stateless; many requests pass it at once.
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
#include "middleware/trusted_networks.hpp"

namespace brix::middleware {

// What the gate reads from the application state.
struct GateContext {
    std::shared_ptr<const JwtSecret> secret;
    std::shared_ptr<Database> database;
    // Nothing: the process-wide list from ZUB_TRUST_LOCAL_CIDR.
    std::optional<TrustedNetworks> trusted_networks;
    // The route table whose declared access decides each path; never null.
    const http::Router* router = nullptr;
};

// A refusal: 400 and 401 answer the message as plain text, 403 is the forced password change.
struct GateRefusal {
    int status;
    std::string message;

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
