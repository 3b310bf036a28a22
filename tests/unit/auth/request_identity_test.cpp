/*
 * Checks how a request's claims decide who may go on: require_session accepts any role,
 * require_admin only the exact admin role, and both throw an AppError otherwise. A missing
 * identity gives 401, a wrong role 403.
 */
#include "auth/request_identity.hpp"

#include <gtest/gtest.h>

#include "error/app_error.hpp"

namespace brix::auth {
namespace {

// Without a role the claims pointer stays null, which stands for a request that the gate did not
// admit.
http::Request with_role(std::optional<std::string> role) {
    http::Request request;
    if (role) request.claims = std::make_shared<const Claims>(Claims{.sub = "u1", .username = "ann", .role = *role});
    return request;
}

TEST(RequestIdentity, OnlyTheExactAdminRolePasses) {
    EXPECT_EQ(require_admin(with_role("admin")).sub, "u1");
    EXPECT_EQ(require_session(with_role("readonly")).role, "readonly");
    for (auto role : {"readonly", "viewer", "telemetry-mavlink-ws", "", "Admin"}) {
        try {
            require_admin(with_role(role));
            // Reached only if nothing was thrown, which would otherwise let the test pass.
            ADD_FAILURE() << role;
        } catch (const AppError& e) {
            EXPECT_EQ(e.status(), 403);
            EXPECT_EQ(e.public_text(), "Admin access required");
        }
        // The refused role is still readable: current_claims reports the identity without judging
        // it.
        EXPECT_EQ(current_claims(with_role(role))->role, role);
    }
}

// A bearer header is never read here: only the gate, which also checks revocation, admits a token.
TEST(RequestIdentity, WithoutGateClaimsThereIsNoIdentity) {
    auto request = with_role(std::nullopt);
    request.headers.add("Authorization", "Bearer anything");
    EXPECT_FALSE(current_claims(request).has_value());
    for (const auto& require : {require_session, require_admin}) {
        try {
            require(request);
            ADD_FAILURE();
        } catch (const AppError& e) {
            EXPECT_EQ(e.status(), 401);
            EXPECT_EQ(e.public_text(), "Invalid token");
        }
    }
}

}  // namespace
}  // namespace brix::auth
