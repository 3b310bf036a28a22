// Two-factor authentication of the caller's own account: setup's secret and URL, the enable
// checks in their order against a driven clock, what is stored, and the password check of
// disable with its failure limit, against a real migrated database.
#include <string>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "api/auth/totp.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/totp.hpp"
#include "db/database.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/http_client.hpp"
#include "support/manual_clock.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

using test::AuditRow;

// Exercises the handlers for status, setup, enable and disable, first called directly through a
// fixture and then through the whole application. Setup hands out a secret without storing it; the
// client sends it back to enable together with a current code, and only then does it reach the
// users row, where status and the stored-secret query see it. Codes are computed from the same
// driven clock that enable is given, so the accepted steps can be tested exactly. Disable asks for
// the password instead and counts failures by peer address, so its tests pass addresses of their
// own.
constexpr std::string_view kMismatch =
    "code didn't match \xE2\x80\x94 re-scan the QR or check your authenticator's clock";
// 20 bytes in base32, as setup hands them out.
constexpr std::string_view kSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";

std::string enable_body(std::string_view secret, std::string_view code) {
    return boost::json::serialize(boost::json::object{{"secret_b32", secret}, {"code", code}});
}

std::string disable_body(std::string_view password) {
    return boost::json::serialize(boost::json::object{{"password", password}});
}

// Each helper calls one handler with the claims of the caller, by default the administrator's;
// std::nullopt stands for a request without an identity. The handlers are called directly and not
// through the route table, so a refusal seen here comes from the handler or from the reading of
// its body.
class TwoFactor : public testing::Test, public test::ApiFixture {
protected:
    // The code an authenticator shows `steps` steps away from the clock's current one.
    std::string code(std::string_view secret_b32, int steps = 0) const {
        // Both value() calls throw when the secret does not decode or gives no usable key, so a
        // test that needs a code to go with a bad secret must take it from a good one. The account
        // name has no part in the code, which depends on the key and the step alone.
        const auto totp = auth::Totp::build(auth::base32_decode(secret_b32).value(), "any").value();
        const auto now = clock_.system_now().time_since_epoch();
        // Steps are 30 s long and counted from the Unix epoch: 1'800'000'020 / 30 gives step
        // 60'000'000, and steps = -1 asks for 59'999'999. The offset is added while the number is
        // still signed, before the cast.
        return totp.code_at(
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count() / 30 + steps));
    }
    http::Response status(const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return test::answer([&] {
            return api::totp_status(test::api_request({.path = "/api/auth/totp/status", .claims = claims}),
                                    auth_routes());
        });
    }
    bool enabled(const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return test::json_of(status(claims)).at("enabled").as_bool();
    }
    http::Response setup(const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return test::answer([&] {
            return api::totp_setup(
                test::api_request({.method = "POST", .path = "/api/auth/totp/setup", .claims = claims}), auth_routes());
        });
    }
    // This is the one helper that passes clock_ on, because enable compares the code with the
    // time; on another clock the codes from code() would fall outside the accepted steps.
    http::Response enable(const std::string& body,
                          const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return test::answer([&] {
            return api::totp_enable(
                test::api_request(
                    {.method = "POST", .path = "/api/auth/totp/enable", .claims = claims, .json_body = body}),
                auth_routes(clock_));
        });
    }
    // The peer has no default because wrong passwords are counted per address, and a test should
    // choose knowingly whose count it adds to.
    http::Response disable(const std::string& body, const std::string& peer,
                           const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return test::answer([&] {
            return api::totp_disable(test::api_request({.method = "POST",
                                                        .path = "/api/auth/totp/disable",
                                                        .claims = claims,
                                                        .json_body = body,
                                                        .peer = peer}),
                                     auth_routes());
        });
    }
    // Gives std::nullopt both for a missing row and for a NULL column, so it cannot tell the two
    // apart. The statement is declared after the lock and is therefore destroyed before the lock
    // is released.
    std::optional<std::string> stored_secret(std::string_view id = "default-admin") const {
        auto db = database().lock();
        SQLite::Statement query(*db, "SELECT totp_secret FROM users WHERE id = ?1");
        query.bind(1, std::string(id));
        if (!query.executeStep() || query.getColumn(0).isNull()) return std::nullopt;
        return query.getColumn(0).getString();
    }

    // A step boundary lies 10 s ahead, so a code of "now" stays the current step's code.
    test::ManualClock clock_{Clock::System{std::chrono::seconds(1'800'000'020)}};
};

TEST_F(TwoFactor, StatusFollowsEnableAndDisableButNotSetup) {
    EXPECT_EQ(test::body_of(status()), R"({"enabled":false})");
    const auto secret = std::string(test::json_of(setup()).at("secret_b32").as_string());
    // Setup alone must not switch anything on: until a code has come back, nothing shows that the
    // user's authenticator holds the secret.
    EXPECT_FALSE(enabled());

    const auto on = enable(enable_body(secret, code(secret)));
    ASSERT_EQ(on.status(), 200) << test::body_of(on);
    EXPECT_EQ(test::body_of(on), R"({"status":"enabled"})");
    EXPECT_TRUE(on.headers().get("Set-Cookie").value_or("").starts_with("zub_session=")) << "no fresh session";
    EXPECT_EQ(test::body_of(status()), R"({"enabled":true})");
    EXPECT_EQ(stored_secret(), secret);

    const auto off = disable(disable_body(test::kAdminPassword), "127.0.0.10");
    ASSERT_EQ(off.status(), 200) << test::body_of(off);
    EXPECT_EQ(test::body_of(off), R"({"status":"disabled"})");
    EXPECT_FALSE(enabled());
    EXPECT_EQ(stored_secret(), std::nullopt);

    // The setup call leaves no line here and no audit row below; only the two real changes do, in
    // the order they happened.
    EXPECT_EQ(app_log_lines("auth"),
              (std::vector<std::string>{"info 2FA enabled for 'admin'", "info 2FA disabled for 'admin'"}));
    // The address in a row is the peer of the request: disable was given its own, while enable
    // kept the default one of the test request.
    EXPECT_EQ(audit_rows(), (std::vector<AuditRow>{{"admin", "auth.totp.enable", std::nullopt, "127.0.0.1"},
                                                   {"admin", "auth.totp.disable", std::nullopt, "127.0.0.10"}}));
}

TEST_F(TwoFactor, SetupAnswersAFreshSecretAndItsUrl) {
    const auto first = setup();
    ASSERT_EQ(first.status(), 200);
    const auto secret = std::string(test::json_of(first).at("secret_b32").as_string());
    // At 5 bits a character, 32 characters are exactly 160 bits or 20 bytes, so the secret needs
    // no '=' padding.
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    // The secret comes first in the answer.
    EXPECT_EQ(test::body_of(first), R"({"secret_b32":")" + secret +
                                        R"(","otpauth_url":"otpauth://totp/Zub:admin?secret=)" + secret +
                                        R"(&issuer=Zub"})");
    const auto second = std::string(test::json_of(setup()).at("secret_b32").as_string());
    EXPECT_NE(second, secret);

    // Each setup is forgotten by the server; the first secret still enables.
    EXPECT_EQ(enable(enable_body(secret, code(secret))).status(), 200);
    EXPECT_EQ(stored_secret(), secret);
}

// No users row is added for these callers, so the test also shows that setup works from the claims
// alone.
TEST_F(TwoFactor, SetupUrlEncodesTheAccountName) {
    struct Case {
        auth::Claims claims;
        std::string label;
    };
    // The name is percent-encoded byte by byte: the space becomes %20, the slash %2F and the two
    // UTF-8 bytes of the accented letter %C3 and %A9, while '~' stays as it is.
    const Case cases[] = {
        {test::claims_for("u-1", "ops team/\xC3\xA9~x", "readonly"), "Zub:ops%20team%2F%C3%A9~x"},
        {test::trusted_viewer_claims(), "Zub:trust-cidr"},
    };
    for (const auto& c : cases) {
        const auto reply = test::json_of(setup(c.claims));
        const auto secret = std::string(reply.at("secret_b32").as_string());
        EXPECT_EQ(reply.at("otpauth_url").as_string(),
                  "otpauth://totp/" + c.label + "?secret=" + secret + "&issuer=Zub");
    }
    // A colon separates the issuer from the account in the label, so a name that holds one is
    // refused. The caller sent nothing that could be corrected, and the answer is a 500 with a
    // general message.
    const auto colon = setup(test::claims_for("u-2", "a:b", "readonly"));
    EXPECT_EQ(colon.status(), 500);
    EXPECT_EQ(test::error_of(colon), "Internal server error");
}

// The table runs from the earliest check to the latest: the format of the secret, its decoding
// into a usable key, then the code. Rows that pair a bad secret with the code "bad" must still
// report the secret, which pins the order.
TEST_F(TwoFactor, EnableChecksComeInOrder) {
    const std::string secret(kSecret);
    std::string lower = secret;
    // std::tolower is undefined for a negative char value, hence the cast to unsigned char first.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto valid = code(secret);
    struct Case {
        std::string secret;
        std::string code;
        std::string_view error;
    };
    // The format check refuses 15 and 65 characters, '-' and non-ASCII bytes, but lower case, '='
    // and the digit 0 get past it and fail as "invalid secret". 25 characters hold 125 bits, only
    // 15 whole bytes, which is too short for a key; the code for that row comes from 26 characters
    // because 25 give no key to compute one with. Codes two or three steps away are outside the
    // window.
    const Case cases[] = {
        {secret.substr(0, 15), "bad", "invalid secret format"},
        {secret + secret + "A", valid, "invalid secret format"},
        {secret + "-", valid, "invalid secret format"},
        {secret.substr(0, 31) + "\xC3\x89", valid, "invalid secret format"},
        {lower, "bad", "invalid secret"},
        {secret + "====", valid, "invalid secret"},
        {secret.substr(0, 31) + "0", valid, "invalid secret"},
        {secret.substr(0, 25), code(secret.substr(0, 26)), "invalid secret"},  // 15 bytes
        {secret, code(secret, 2), kMismatch},
        {secret, code(secret, -2), kMismatch},
        {secret, code(secret, 3), kMismatch},
        {secret, valid + "0", kMismatch},
        {secret, "", kMismatch},
    };
    for (const auto& c : cases) {
        const auto reply = enable(enable_body(c.secret, c.code));
        EXPECT_EQ(reply.status(), 400) << c.secret << " " << c.code;
        EXPECT_EQ(test::error_of(reply), c.error) << c.secret << " " << c.code;
    }
    // Secret and code are both good here. The colon in the name stops the key from being built,
    // and enable reports that like a bad secret, where setup answers 500.
    const auto colon = enable(enable_body(secret, valid), test::claims_for("u-2", "a:b", "readonly"));
    EXPECT_EQ(test::error_of(colon), "invalid secret");
    const auto anonymous = enable(enable_body(secret, valid), std::nullopt);
    EXPECT_EQ(anonymous.status(), 401);
    EXPECT_EQ(test::error_of(anonymous), "Invalid token");

    // All the refusals above, taken together, must have left no secret, no log line and no audit
    // row.
    EXPECT_EQ(stored_secret(), std::nullopt);
    EXPECT_TRUE(app_log_lines("auth").empty());
    EXPECT_TRUE(audit_rows().empty());
}

TEST_F(TwoFactor, EnableAcceptsNeighbouringStepsAndStoresTheSecretAsSent) {
    const std::string secret(kSecret);
    const auto shortest = secret.substr(0, 26);  // 16 bytes
    struct Case {
        std::string secret;
        std::string code;
        std::int64_t step;
    };
    constexpr std::int64_t kNow = 1'800'000'020 / 30;
    // One step either way is accepted, and white space around the code is ignored. With kNow at
    // 60'000'000 the stored steps run 59'999'999, 60'000'001, 60'000'000, 60'000'000. The drop
    // from the second to the third shows that enabling again sets the step anew and does not hold
    // the code against the one stored before.
    const Case cases[] = {
        {secret, code(secret, -1), kNow - 1},
        {secret, code(secret, 1), kNow + 1},
        {secret, " " + code(secret) + "\n", kNow},
        {shortest, code(shortest), kNow},
    };
    for (const auto& c : cases) {
        const auto reply = enable(enable_body(c.secret, c.code));
        EXPECT_EQ(reply.status(), 200) << c.secret << " " << test::body_of(reply);
        // Enabling again replaces the stored secret without asking for the old one.
        EXPECT_EQ(stored_secret(), c.secret);
        // The code that proved the secret is spent: sign-in takes only a later one.
        EXPECT_EQ(database().lock()->execAndGet("SELECT totp_last_step FROM users").getInt64(), c.step);
    }
}

// The bodies have a code sent as a number, a missing field and an unknown field. No claims are
// given, so a 400 in place of a 401 also shows that the body is read before the identity is
// checked.
TEST_F(TwoFactor, MalformedBodiesAreRefusedByTheReader) {
    for (const auto* body : {R"({"secret_b32":"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP","code":123456})",
                             R"({"secret_b32":"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"})",
                             R"({"secret_b32":"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP","code":"1","x":"y"})"}) {
        const auto reply = enable(body, std::nullopt);
        EXPECT_EQ(reply.status(), 400) << body;
        EXPECT_TRUE(test::error_of(reply).starts_with("Json deserialize error: ")) << test::body_of(reply);
    }
    const auto reply = disable(R"({"password":"a","other":"b"})", "127.0.0.20", std::nullopt);
    EXPECT_EQ(reply.status(), 400);
    EXPECT_TRUE(test::error_of(reply).starts_with("Json deserialize error: ")) << test::body_of(reply);
}

TEST_F(TwoFactor, CallerWithoutAnAccountRowChangesNothing) {
    const auto viewer = test::trusted_viewer_claims();
    EXPECT_EQ(test::body_of(status(viewer)), R"({"enabled":false})");

    // Secret and code are valid, so the 401 can only come from the missing row.
    const auto on = enable(enable_body(kSecret, code(kSecret)), viewer);
    EXPECT_EQ(on.status(), 401);
    EXPECT_EQ(test::error_of(on), "user gone");
    const auto off = disable(disable_body("anything1"), "127.0.0.30", viewer);
    EXPECT_EQ(off.status(), 401);
    EXPECT_EQ(test::error_of(off), "user gone");

    EXPECT_TRUE(app_log_lines("auth").empty());
    EXPECT_TRUE(audit_rows().empty());
    for (const auto& reply : {status(std::nullopt), setup(std::nullopt)}) {
        EXPECT_EQ(reply.status(), 401);
        EXPECT_EQ(test::error_of(reply), "Invalid token");
    }
}

TEST_F(TwoFactor, WrongPasswordsOnDisableAreLimitedPerAddress) {
    ASSERT_EQ(enable(enable_body(kSecret, code(kSecret))).status(), 200);
    const std::string peer = "127.0.0.40";
    // Five failures are allowed and the fifth still answers 401; the lock first shows on the sixth
    // call.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto reply = disable(disable_body("wrong-pass1"), peer);
        EXPECT_EQ(reply.status(), 401);
        EXPECT_EQ(test::error_of(reply), "password mismatch");
    }
    // Locked now: even the right password is refused without being checked.
    const auto locked = disable(disable_body(test::kAdminPassword), peer);
    ASSERT_EQ(locked.status(), 429);
    const auto retry_after = locked.headers().get("Retry-After");
    ASSERT_TRUE(retry_after.has_value());
    // The wait shrinks as time passes after the failures, so it is checked as a range and not as
    // an exact number.
    const auto seconds = std::stoi(std::string(*retry_after));
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 60);
    EXPECT_EQ(test::body_of(locked),
              R"({"attempts_remaining":0,"error":"Too many attempts. Please try again later.","retry_after":)" +
                  std::string(*retry_after) + "}");
    // Had the right password been accepted while locked, the secret would be gone by now.
    EXPECT_EQ(stored_secret(), std::string(kSecret));
    EXPECT_EQ(app_log_lines("auth"), std::vector<std::string>{"info 2FA enabled for 'admin'"});

    // Another address is not held back, and its success forgets its own failures.
    const std::string other = "127.0.0.41";
    EXPECT_EQ(disable(disable_body("wrong-pass1"), other).status(), 401);
    // Failures are kept under "pw:" plus the address; one out of five leaves 4. After a success
    // the entry itself is gone, which the next check sees as std::nullopt and not as a full count
    // of 5.
    EXPECT_EQ(password_failures().attempts_remaining("pw:" + other), 4u);
    EXPECT_EQ(disable(disable_body(test::kAdminPassword), other).status(), 200);
    EXPECT_EQ(password_failures().attempts_remaining("pw:" + other), std::nullopt);
    EXPECT_EQ(stored_secret(), std::nullopt);
    // Already off: the right password still succeeds.
    EXPECT_EQ(disable(disable_body(test::kAdminPassword), other).status(), 200);
}

// A change of the second factor ends every other session of the user at once; the caller goes
// on with the fresh token it is handed, until the next change.
TEST(TwoFactorSessions, AChangeEndsTheOtherSessionsAndHandsTheCallerAFreshOne) {
    test::AppFixture app;
    const auto other = test::session_token(test::admin_claims());
    // The status route serves as a probe for a session: 200 while the token is admitted, 401 once
    // it has been ended.
    const auto status_with = [&](const std::string& token) {
        return app.call({.target = "/api/auth/totp/status", .headers = {{"Authorization", "Bearer " + token}}}).status;
    };
    const auto token_of = [](const test::HttpReply& reply) {
        return std::string(boost::json::parse(reply.body).at("token").as_string());
    };
    const auto totp = auth::Totp::build(auth::base32_decode(kSecret).value(), "admin").value();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(system_clock().system_now().time_since_epoch());
    // This code comes from the system clock, not a driven one. If a step ends between here and the
    // call, the code belongs to the previous step, which enable still accepts.
    const auto code = totp.code_at(static_cast<std::uint64_t>(now.count() / 30));

    const auto on =
        app.call_as(test::admin_claims(), test::json_call("POST", "/api/auth/totp/enable", enable_body(kSecret, code)));
    ASSERT_EQ(on.status, 200) << on.body;
    const auto fresh = token_of(on);
    // The cookie must carry the same token as the body; position 0 means the header starts with
    // it.
    EXPECT_EQ(on.header("Set-Cookie").value_or("").find("zub_session=" + fresh), 0u);
    EXPECT_EQ(status_with(other), 401);
    EXPECT_EQ(status_with(fresh), 200);

    // The request has to use the fresh token, because enabling ended the sessions that existed
    // before it.
    const auto off = app.call({.method = "POST",
                               .target = "/api/auth/totp/disable",
                               .headers = {{"Authorization", "Bearer " + fresh}, {"Content-Type", "application/json"}},
                               .body = disable_body(test::kAdminPassword)});
    ASSERT_EQ(off.status, 200) << off.body;
    // Disabling is a change too, so it ends even the session that asked for it; only the token in
    // its answer goes on.
    EXPECT_EQ(status_with(fresh), 401);
    EXPECT_EQ(status_with(token_of(off)), 200);
}

TEST(TwoFactorRoutes, AreInTheRouteTable) {
    test::AppFixture app;
    for (const auto& [method, target] :
         {std::pair{"GET", "/api/auth/totp/status"}, std::pair{"POST", "/api/auth/totp/setup"},
          std::pair{"POST", "/api/auth/totp/enable"}, std::pair{"POST", "/api/auth/totp/disable"}}) {
        const auto reply = app.call({.method = method,
                                     .target = target,
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = std::string(R"({"secret_b32":"A","code":"1"})")});
        // Without an admitted identity every one of them refuses; an unrouted path would not.
        EXPECT_NE(reply.status, 200) << target;
        // A 405 would mean that the path is known but does not take this method.
        EXPECT_NE(reply.status, 405) << target;
    }
}

}  // namespace
}  // namespace brix
