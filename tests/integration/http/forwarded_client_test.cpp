// The client behind a reverse proxy: for a configured proxy's requests the client is the one
// X-Forwarded-For names, for the sign-in limits, the audit and the access log; any other peer's
// X-Forwarded-For changes nothing.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <string>

#include "auth/failure_limiter.hpp"
#include "db/database.hpp"
#include "support/app_fixture.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

using test::HttpClient;

test::HttpCall sign_in(std::string_view password, std::string_view forwarded_for) {
    auto call = test::json_call("POST", "/api/auth/login",
                                R"({"username":"admin","password":")" + std::string(password) + R"("})");
    call.headers.emplace_back("X-Forwarded-For", std::string(forwarded_for));
    return call;
}

TEST(ForwardedClient, AProxysRequestsCountForTheClientItNamesAndAnyOtherPeersForThePeer) {
    test::AppFixture app(test::AppOptions{.trusted_proxies = "127.0.0.1"});
    auto& failures = *app.services().password_failures;

    HttpClient proxy(app.port(), "127.0.0.1", "127.0.0.1");
    // What a client wrote itself stands left of what the proxy added.
    EXPECT_EQ(proxy.send(sign_in("wrong-Pass1", "10.1.1.1, 192.0.2.5")).status, 401);
    EXPECT_EQ(failures.attempts_remaining("ip:192.0.2.5"), 4u);
    EXPECT_EQ(failures.attempts_remaining("ip:10.1.1.1"), std::nullopt);
    EXPECT_EQ(failures.attempts_remaining("ip:127.0.0.1"), std::nullopt);

    HttpClient other(app.port(), "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(other.send(sign_in("wrong-Pass1", "192.0.2.5")).status, 401);
    EXPECT_EQ(failures.attempts_remaining("ip:127.0.0.2"), 4u);
    EXPECT_EQ(failures.attempts_remaining("ip:192.0.2.5"), 4u);

    ASSERT_EQ(proxy.send(sign_in(test::kAdminPassword, "192.0.2.6")).status, 200);
    SQLite::Statement audit(*app.services().database->lock(),
                            "SELECT ip FROM audit_log WHERE action = 'auth.login' ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(audit.executeStep());
    EXPECT_EQ(audit.getColumn(0).getString(), "192.0.2.6");
}

}  // namespace
}  // namespace brix
