// Accounts and sessions end to end, through the request gate: a forced password change, the
// revocation it and logout cause, a created account signing in, and its deletion ending its session.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "support/app_fixture.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

using test::HttpCall;
using test::HttpReply;

class SessionLifecycle : public testing::Test {
protected:
    HttpReply send(std::string method, std::string target, const std::string& token, std::string body = {}) {
        HttpCall call{.method = std::move(method), .target = std::move(target)};
        call.headers = {{"Authorization", "Bearer " + token}};
        if (!body.empty()) {
            call.headers.emplace_back("Content-Type", "application/json");
            call.body = std::move(body);
        }
        return app_.call(call);
    }

    // A bearer-mode login; the token, or empty when it was refused.
    std::string login(std::string_view username, std::string_view password) {
        const auto reply = app_.call({.method = "POST",
                                      .target = "/api/auth/login",
                                      .headers = {{"Content-Type", "application/json"}},
                                      .body = R"({"username":")" + std::string(username) + R"(","password":")" +
                                              std::string(password) + R"("})"});
        if (reply.status != 200) return {};
        return std::string(boost::json::parse(reply.body).at("token").as_string());
    }

    test::AppFixture app_{{.admin_password_changed = false}};
};

TEST_F(SessionLifecycle, PasswordChangeLogoutAndDeletionEndSessions) {
    const auto factory = login("admin", test::kAdminPassword);
    ASSERT_FALSE(factory.empty());
    // Held to the password change until it is done.
    const auto held = send("GET", "/api/auth/users", factory);
    EXPECT_EQ(held.status, 403);
    EXPECT_EQ(held.header("X-Password-Change-Required"), "1");

    ASSERT_EQ(send("PUT", "/api/auth/password", factory,
                   R"({"old_password":")" + std::string(test::kAdminPassword) + R"(","new_password":"second-Pass2"})")
                  .status,
              200);
    const auto revoked = send("PUT", "/api/auth/password", factory, R"({"old_password":"x","new_password":"y"})");
    EXPECT_EQ(revoked.status, 401);
    EXPECT_EQ(revoked.body, "Token revoked");

    const auto admin = login("admin", "second-Pass2");
    ASSERT_FALSE(admin.empty());
    const auto created =
        send("POST", "/api/auth/users", admin, R"({"username":"pilot","password":"pilot-Pass3","role":"readonly"})");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string pilot_id(boost::json::parse(created.body).at("id").as_string());

    // A created account signs in without a forced change and is not an administrator.
    const auto pilot = login("pilot", "pilot-Pass3");
    ASSERT_FALSE(pilot.empty());
    EXPECT_EQ(send("GET", "/api/auth/totp/status", pilot).status, 200);
    EXPECT_EQ(send("GET", "/api/auth/users", pilot).status, 403);

    ASSERT_EQ(send("DELETE", "/api/auth/users/" + pilot_id, admin).status, 204);
    const auto gone = send("GET", "/api/auth/totp/status", pilot);
    EXPECT_EQ(gone.status, 401);
    EXPECT_EQ(gone.body, "Token owner not found");

    ASSERT_EQ(send("POST", "/api/auth/logout", admin).status, 204);
    const auto after_logout = send("GET", "/api/auth/users", admin);
    EXPECT_EQ(after_logout.status, 401);
    EXPECT_EQ(after_logout.body, "Token revoked");
}

}  // namespace
}  // namespace brix
