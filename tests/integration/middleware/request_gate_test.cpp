// The request gate over HTTP: its refusals, the three sources of identity, revocation and the
// forced password change. Most tests serve with the identity report in place of the router, so
// every path shows exactly what the gate admitted.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "auth/session_token.hpp"
#include "clock/clock.hpp"
#include "db/database.hpp"
#include "middleware/request_gate.hpp"
#include "middleware/stream_token.hpp"
#include "support/app_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

using test::HttpCall;
using test::HttpReply;

// Sends requests over HTTP to servers run by the test and compares status and body with what the
// gate must decide. The path check comes first, then public and ungated paths pass, and other
// paths need an identity: a stream token on a stream path, a bearer header, the session cookie or
// a trusted address. With kReporting the body shows the admitted identity; gate_alone puts a
// router that finds nothing behind the gate instead. Signed tokens are judged against the
// account's row, so tests use execute() to change that row between two requests.
constexpr std::string_view kPlain = "text/plain; charset=utf-8";
const JwtSecret kSecret{std::string(test::kTestJwtSecret)};

std::pair<std::string, std::string> bearer(const std::string& token) {
    return {"Authorization", "Bearer " + token};
}
std::pair<std::string, std::string> cookie(const std::string& token) {
    return {"Cookie", "zub_session=" + token};
}

// The token carries version 0, which matches the administrator's row until a test moves the row
// on.
std::string admin_token() {
    return test::session_token(test::admin_claims());
}

// The expiry of a session signed in now, as the token routes pass it.
std::uint64_t session_expiry() {
    return unix_seconds(system_clock().system_now()) + auth::kSessionLifetimeSecs;
}
// The defaults fit the administrator's row as the fixture starts it; after a test raises the row's
// version, it must pass the new one to get a token that opens.
std::string hls_token(std::int64_t token_version = 0, std::string_view subject = "default-admin") {
    return middleware::mint_stream_token(kSecret, subject, token_version, session_expiry(),
                                         middleware::StreamScope::kHls);
}
// Differs from hls_token in its scope, and the gate refuses a token whose scope is not that of the
// path.
std::string mavlink_token(std::int64_t token_version = 0) {
    return middleware::mint_stream_token(kSecret, "default-admin", token_version, session_expiry(),
                                         middleware::StreamScope::kMavlink);
}

// The change goes straight to the database of the running app, so the next call is judged by the
// new row without a restart.
void execute(const test::AppFixture& app, const std::string& sql) {
    app.services().database->lock()->exec(sql);
}

// The report has three fields, as in default-admin|admin|admin: the subject, the user name and the
// role. A request admitted without an identity gives "none".
constexpr test::AppOptions kReporting{.report_identity = true};

// For the gate's plain-text refusals; the forced password change answers with JSON and is checked
// in its own test.
void expect_refusal(const HttpReply& reply, int status, std::string_view body, const std::string& what) {
    EXPECT_EQ(reply.status, status) << what;
    EXPECT_EQ(reply.body, body) << what;
    EXPECT_EQ(reply.header("Content-Type"), kPlain) << what;
}

TEST(RequestGate, RefusesWithThePlainTextOfEachCause) {
    test::AppFixture app(kReporting);
    auto stale = test::admin_claims();
    // The row is at version 0, so a correctly signed token with version 5 fails on the version
    // alone.
    stale.token_version = 5;
    auto ghost = test::admin_claims();
    // The signature is good but no row has this id, which separates an unknown owner from a bad
    // token.
    ghost.sub = "ghost";
    auto expired = test::admin_claims();
    // The expiry lies 61 seconds in the past while the other claims stay good, so only the expiry
    // can cause the refusal.
    expired.exp = unix_seconds(system_clock().system_now()) - 61;
    struct Case {
        HttpCall call;
        int status;
        std::string_view body;
    };
    // The third case has a good token and still gets 400, because the path is judged before the
    // identity. A trailing slash makes /api/health/ a different path from the public one. An empty
    // stream_token counts as missing, while a.b is present and therefore invalid. The snapshot
    // path takes no stream token, so a good one there leaves the request without identity.
    const Case cases[] = {
        {{.target = "/a//b"}, 400, "Malformed path"},
        {{.target = "/index.html/./x"}, 400, "Malformed path"},
        {{.target = "/api/x/../y", .headers = {bearer(admin_token())}}, 400, "Malformed path"},
        {{.target = "/api/system/info"}, 401, "Missing or invalid Authorization header"},
        {{.target = "/api/health/"}, 401, "Missing or invalid Authorization header"},
        {{.target = "/api/camera/snapshot.jpg?stream_token=" + hls_token()},
         401,
         "Missing or invalid Authorization header"},
        {{.target = "/hls/x.ts"}, 401, "Missing token for /hls stream"},
        {{.target = "/hls"}, 401, "Missing token for /hls stream"},
        {{.target = "/hls/x.ts?stream_token="}, 401, "Missing token for /hls stream"},
        {{.target = "/api/camera/preview.mjpg"}, 401, "Missing token for legacy preview stream"},
        {{.target = "/api/camera/preview.ws"}, 401, "Missing token for legacy preview stream"},
        {{.target = "/api/telemetry/mavlink.ws"}, 401, "Missing token for MAVLink WebSocket"},
        {{.target = "/hls/x.ts?stream_token=a.b"}, 401, "Invalid or expired stream token"},
        {{.target = "/api/telemetry/mavlink.ws?stream_token=" + hls_token()}, 401, "Invalid or expired stream token"},
        {{.target = "/api/system/info", .headers = {bearer("x.y.z")}}, 401, "Invalid or expired token"},
        {{.target = "/api/system/info", .headers = {bearer(test::session_token(expired))}},
         401,
         "Invalid or expired token"},
        {{.target = "/api/system/info", .headers = {bearer(test::session_token(ghost))}}, 401, "Token owner not found"},
        {{.target = "/api/system/info", .headers = {bearer(test::session_token(stale))}}, 401, "Token revoked"},
    };
    for (const auto& c : cases) expect_refusal(app.call(c.call), c.status, c.body, c.call.target);
}

// The gate alone in front of a router that finds nothing.
std::shared_ptr<http::Application> gate_alone(middleware::GateContext context) {
    // An admitted request ends in 404, a status the gate's own refusals do not use, so 404 means
    // the gate let it through.
    const auto nothing = [](http::Request&) { return http::Response::empty(404); };
    auto app = std::make_shared<http::Application>(
        http::Router({nothing, http::stream_access(http::StreamGrant::kHlsFiles)}, {nothing, http::kPublic}));
    // The gate looks up routes in the router that the application owns, so the pointer can be set
    // only once the application exists and before the context moves into the lambda. The
    // application also holds the lambda, so the pointer does not outlive the router.
    context.router = &app->router();
    app->use([context = std::move(context)](http::Request& request, const http::Handler& next) {
        return middleware::authenticate(request, next, context);
    });
    return app;
}

TEST(RequestGate, WithoutSecretOrDatabaseTheServerIsMisconfigured) {
    {
        // The empty context has neither secret nor database; the inner scope ends this server
        // before the next one is built.
        test::TestServer server(gate_alone({}));
        expect_refusal(
            test::http_call(server.port(), {.target = "/api/system/info", .headers = {bearer(admin_token())}}), 401,
            "Server misconfigured", "no secret");
        // The gate's checks before the secret still apply.
        EXPECT_EQ(test::http_call(server.port(), {.target = "/a//b"}).status, 400);
    }
    const auto secret = std::make_shared<const JwtSecret>(std::string(test::kTestJwtSecret));
    // Only the secret is set. The token's signature can now be checked, but there is no row to
    // hold it against, so the answer must stay a refusal.
    middleware::GateContext with_secret;
    with_secret.secret = secret;
    test::TestServer server(gate_alone(with_secret));
    expect_refusal(test::http_call(server.port(), {.target = "/api/system/info", .headers = {bearer(admin_token())}}),
                   401, "Server misconfigured", "no database");
    // Without a database no stream token can be checked against its user: refused.
    expect_refusal(test::http_call(server.port(), {.target = "/hls/x.ts?stream_token=" + hls_token()}), 401,
                   "Invalid or expired stream token", "stream token without database");
}

// The names the cookie is taken for are the context's, not only the process environment's.
TEST(RequestGate, TheDeviceNamesAreTheContexts) {
    const test::TempDir dir;
    middleware::GateContext context;
    context.secret = std::make_shared<const JwtSecret>(std::string(test::kTestJwtSecret));
    context.database = test::open_migrated_database(dir / "zub.db");
    // With password_changed at 0 the gate would answer 403 for the forced change, and the accepted
    // name could not be told from the refused one.
    context.database->lock()->exec("UPDATE users SET password_changed = 1");
    context.device_hosts = middleware::DeviceHosts::parse("drone.example");
    test::TestServer server(gate_alone(std::move(context)));
    // Both calls carry the same good cookie, so the Host alone decides between them.
    const auto status_for = [&](const char* host) {
        return test::http_call(server.port(),
                               {.target = "/api/system/info", .headers = {{"Host", host}, cookie(admin_token())}})
            .status;
    };
    EXPECT_EQ(status_for("drone.example"), 404);  // admitted; the router has nothing there
    EXPECT_EQ(status_for("field.example"), 403);
}

TEST(RequestGate, UngatedAndPublicPathsPassWithoutIdentityWhateverTheyCarry) {
    test::AppFixture app(kReporting);
    auto stale = test::admin_claims();
    stale.token_version = 9;
    // No credential, an unreadable bearer, a well-signed but revoked one and an unreadable cookie:
    // on a gated path each of these would be refused.
    const std::vector<std::pair<std::string, std::string>> credentials[] = {
        {}, {bearer("garbage")}, {bearer(test::session_token(stale))}, {cookie("garbage")}};
    // The first five lie outside the gated prefixes: /api has no slash after it, /API differs in
    // case and /hlsx only begins like /hls. The other seven are API paths that are public.
    for (const auto* path :
         {"/", "/index.html", "/api", "/API/health", "/hlsx", "/api/health", "/api/version", "/api/variant",
          "/api/sim-mode", "/api/auth/login", "/api/onboarding/status", "/api/onboarding/complete"}) {
        for (const auto& headers : credentials) {
            for (const auto* method : {"GET", "POST"}) {
                const auto reply = app.call({.method = method, .target = path, .headers = headers});
                EXPECT_EQ(reply.status, 200) << method << " " << path;
                // Even the well-signed token yields no identity, so a handler on these paths
                // cannot rely on one.
                EXPECT_EQ(reply.body, "none") << method << " " << path;
            }
        }
    }
    // An encoded ".." passes the path check and is gated like any API path.
    EXPECT_EQ(app.get("/api/%2e%2e/x").status, 401);
    // With a token the same path is admitted, which shows that the 401 above was for the missing
    // identity and not for the form of the path.
    EXPECT_EQ(app.call({.target = "/api/%2e%2e/x", .headers = {bearer(admin_token())}}).body,
              "default-admin|admin|admin");
}

TEST(RequestGate, BearerHeaderComesBeforeTheCookie) {
    test::AppFixture app(kReporting);
    const auto good = admin_token();
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string_view body;
    };
    // Once a header starts with "Bearer " it decides alone, and a bad one does not fall back to a
    // good cookie. The prefix is matched by case, so "bearer garbage" is passed over and the
    // cookie is read. A cookie that is present but empty is judged as a bad token, not as a
    // missing one.
    const Case cases[] = {
        {"bearer alone", {bearer(good)}, 200, "default-admin|admin|admin"},
        {"cookie alone", {cookie(good)}, 200, "default-admin|admin|admin"},
        {"cookie among others", {{"Cookie", "theme=dark; zub_session=" + good}}, 200, "default-admin|admin|admin"},
        {"lower-case bearer falls to the cookie",
         {{"Authorization", "bearer garbage"}, cookie(good)},
         200,
         "default-admin|admin|admin"},
        {"bad bearer wins over a good cookie", {bearer("garbage"), cookie(good)}, 401, "Invalid or expired token"},
        {"good bearer wins over a bad cookie", {bearer(good), cookie("garbage")}, 200, "default-admin|admin|admin"},
        {"empty cookie is a bad session", {{"Cookie", "zub_session="}}, 401, "Invalid or expired token"},
    };
    for (const auto& c : cases) {
        const auto reply = app.call({.target = "/api/system/info", .headers = c.headers});
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
    }
}

TEST(RequestGate, StreamTokensOpenOnlyTheirStreamPaths) {
    test::AppFixture app(kReporting);
    const auto hls = hls_token();
    const auto mavlink = mavlink_token();
    struct Case {
        std::string target;
        int status;
        std::string_view body;
    };
    // A stream identity has a subject but no user name, and its last field is empty or, for
    // MAVLink, names the scope, so it never passes for an admin session. In the second case the
    // empty stream_token is skipped and the later one with a value is used. The last case shows
    // the token ignored off the stream paths.
    const Case cases[] = {
        {"/hls/index.m3u8?stream_token=" + hls, 200, "default-admin||"},
        {"/hls?x=1&stream_token=&stream_token=" + hls, 200, "default-admin||"},
        {"/api/camera/preview.mjpg?stream_token=" + hls, 200, "default-admin||"},
        {"/api/camera/preview.ws?stream_token=" + hls, 200, "default-admin||"},
        {"/api/telemetry/mavlink.ws?stream_token=" + mavlink, 200, "default-admin||telemetry-mavlink-ws"},
        {"/hls/index.m3u8?stream_token=" + mavlink, 401, "Invalid or expired stream token"},
        {"/api/telemetry/mavlink.ws?stream_token=" + hls, 401, "Invalid or expired stream token"},
        {"/api/system/info?stream_token=" + hls, 401, "Missing or invalid Authorization header"},
    };
    for (const auto& c : cases) {
        const auto reply = app.get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
    }
    // The cookie a browser adds to a stream request is neither judged nor used when a stream
    // token comes with it: the stream opens with the token's rights, or not at all.
    const auto with_cookie = [&](const std::string& session, const std::string& target) {
        // The foreign Origin matters here: the MAVLink socket refuses a cookie sent from another
        // origin, so opening it shows that the cookie was not what admitted the request.
        return app.call({.target = target, .headers = {cookie(session), {"Origin", "https://elsewhere.example"}}});
    };
    // Were the cookie judged, its garbage would turn this into a 401.
    EXPECT_EQ(with_cookie("garbage", "/hls/index.m3u8?stream_token=" + hls).body, "default-admin||");
    EXPECT_EQ(with_cookie(admin_token(), "/api/telemetry/mavlink.ws?stream_token=" + mavlink).body,
              "default-admin||telemetry-mavlink-ws");
    // A bad stream token must not fall back to the session, though this cookie would open the path
    // by itself.
    expect_refusal(with_cookie(admin_token(), "/hls/index.m3u8?stream_token=garbage"), 401,
                   "Invalid or expired stream token", "good cookie, bad stream token");
    // Without a token, the cookie on a stream path is a session like anywhere.
    EXPECT_EQ(app.call({.target = "/hls/index.m3u8", .headers = {cookie(admin_token())}}).body,
              "default-admin|admin|admin");
}

TEST(RequestGate, StreamTokensEndWithTheAccessTheyStandFor) {
    test::AppFixture app(kReporting);
    // Both targets are built once and reused, so a later refusal comes from the changed row and
    // not from a different token.
    const auto hls = "/hls/x.ts?stream_token=" + hls_token();
    const auto mavlink = "/api/telemetry/mavlink.ws?stream_token=" + mavlink_token();
    // These must pass first, or the refusals below would prove nothing.
    ASSERT_EQ(app.get(hls).status, 200);
    ASSERT_EQ(app.get(mavlink).status, 200);

    // An admin demoted: the MAVLink token no longer opens the flight controller's link.
    execute(app, "UPDATE users SET role = 'readonly' WHERE id = 'default-admin'");
    expect_refusal(app.get(mavlink), 401, "Invalid or expired stream token", "demoted");
    // The demotion leaves the token version alone, and the video stream asks for no admin role, so
    // the HLS token still opens.
    EXPECT_EQ(app.get(hls).status, 200);

    // Logout or a password change moves the token version on.
    execute(app, "UPDATE users SET token_version = token_version + 1 WHERE id = 'default-admin'");
    expect_refusal(app.get(hls), 401, "Invalid or expired stream token", "revoked");
    // The row went from version 0 to 1, so a token minted with 1 opens again, even for the demoted
    // account.
    EXPECT_EQ(app.get("/hls/x.ts?stream_token=" + hls_token(1)).status, 200);

    execute(app, "DELETE FROM users WHERE id = 'default-admin'");
    // The same token opened the stream just before; only the row is gone. Stream paths give one
    // text for each of these causes, where sessions name the cause.
    expect_refusal(app.get("/hls/x.ts?stream_token=" + hls_token(1)), 401, "Invalid or expired stream token",
                   "deleted");
}

TEST(RequestGate, SessionsAreRevokedAtOnce) {
    test::AppFixture app(kReporting);
    // Set up before the first call, because the counts below take in only what is logged while the
    // capture exists.
    test::LogCapture log("brix_server::middleware");
    // One call with one token serves all three steps, so the changes to the row are the only
    // difference between the answers.
    const HttpCall call{.target = "/api/system/info", .headers = {bearer(admin_token())}};
    ASSERT_EQ(app.call(call).body, "default-admin|admin|admin");

    execute(app, "UPDATE users SET token_version = 3 WHERE id = 'default-admin'");
    expect_refusal(app.call(call), 401, "Token revoked", "after the version moved on");
    // The message gives both versions, the token's 0 and the row's 3, and one refused request must
    // log it once.
    EXPECT_EQ(log.count("auth: rejecting revoked token for sub=default-admin (token.token_version=0, current=3)"), 1u);

    execute(app, "DELETE FROM users WHERE id = 'default-admin'");
    expect_refusal(app.call(call), 401, "Token owner not found", "after deletion");
    // The text ends at the opening parenthesis, so what the message puts inside it is left open.
    EXPECT_EQ(log.count("auth: token owner not found for sub=default-admin ("), 1u);
}

// The account's row decides, not the token: a token signed before the row changed (a demotion,
// a restored table) has the rights the row gives now.
TEST(RequestGate, ASessionHasTheRightsOfItsRowNotOfItsToken) {
    test::AppFixture app(kReporting);
    // Signed while the row still says admin, so its claims are out of date after the next
    // statement.
    const auto token = admin_token();
    execute(app, "UPDATE users SET role = 'readonly' WHERE id = 'default-admin'");
    EXPECT_EQ(app.call({.target = "/api/system/info", .headers = {bearer(token)}}).body,
              "default-admin|admin|readonly");
    // A token that still asks for a password change the row no longer needs is held to nothing.
    execute(app, "UPDATE users SET role = 'admin' WHERE id = 'default-admin'");
    auto asking = test::admin_claims();
    // Only the claim asks for the change; the row has it done. Were the claim obeyed, this call
    // would get the 403 of the forced change.
    asking.must_change_password = true;
    EXPECT_EQ(app.call({.target = "/api/system/info", .headers = {bearer(test::session_token(asking))}}).body,
              "default-admin|admin|admin");
}

TEST(RequestGate, ForcedPasswordChangeHoldsTheUserToAFewPaths) {
    test::AppFixture app(kReporting);
    // The row alone sets the hold: admin_token() signs the same claims that are admitted in the
    // other tests.
    execute(app, "UPDATE users SET password_changed = 0 WHERE id = 'default-admin'");
    const auto token = admin_token();
    // Sign-out is held back as well, and so are the stream paths when they are opened with the
    // session cookie.
    for (const auto* path : {"/api/auth/logout", "/api/system/info", "/hls/x.ts", "/api/telemetry/mavlink.ws"}) {
        const auto reply = app.call({.target = path, .headers = {cookie(token)}});
        EXPECT_EQ(reply.status, 403) << path;
        EXPECT_EQ(reply.body, R"({"error":"Password change required"})") << path;
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << path;
        // The header lets a client tell this 403 from others without reading the body.
        EXPECT_EQ(reply.header("X-Password-Change-Required"), "1") << path;
    }
    // The password route has to stay open with the full identity, or the user could never leave
    // the hold.
    EXPECT_EQ(app.call({.target = "/api/auth/password", .headers = {cookie(token)}}).body, "default-admin|admin|admin");
    for (const auto* path : {"/api/health", "/api/version", "/api/auth/login"})
        EXPECT_EQ(app.call({.target = path, .headers = {cookie(token)}}).status, 200) << path;
}

TEST(RequestGate, TrustedPeersGetAViewerSessionOffTheStreamPaths) {
    test::AppFixture app({.trusted_networks = "127.0.0.0/8", .report_identity = true});
    // A trusted address gets a fixed identity that belongs to no account, with the viewer role and
    // not that of an admin.
    EXPECT_EQ(app.get("/api/system/info").body, "trust-cidr|trust-cidr|viewer");
    expect_refusal(app.get("/hls/x.ts"), 401, "Missing token for /hls stream", "trusted on a stream path");
    // A credential that is sent is judged before the address, so a bad one is refused and not
    // exchanged for the viewer session.
    expect_refusal(app.call({.target = "/api/system/info", .headers = {bearer("garbage")}}), 401,
                   "Invalid or expired token", "trusted with a bad token");
    EXPECT_EQ(app.call({.target = "/api/system/info", .headers = {bearer(admin_token())}}).body,
              "default-admin|admin|admin");
}

TEST(RequestGate, TrustedListSkipsMalformedEntriesAndNeverTrustsIpv6) {
    // Declared before the app, since the warnings about the list are counted before any request is
    // made.
    test::LogCapture log("brix_server::middleware");
    {
        test::AppFixture app(
            {.trusted_networks = "10.0.0.0/8, 192.168.1.0/33,fe80::/10, ,172.16.0.1", .report_identity = true});
        EXPECT_EQ(log.count("ZUB_TRUST_LOCAL_CIDR: ignoring malformed entry"), 3u);
        EXPECT_EQ(log.count("trusted-network auth bypass active for 1 CIDR(s)"), 1u);
        expect_refusal(app.get("/api/system/info"), 401, "Missing or invalid Authorization header", "untrusted");
    }
    test::AppFixture ipv6({.trusted_networks = "0.0.0.0/0", .report_identity = true, .host = "::1"});
    expect_refusal(ipv6.get("/api/system/info"), 401, "Missing or invalid Authorization header", "IPv6 peer");
    // Only the trust by address is closed to IPv6; a token works there as usual.
    EXPECT_EQ(ipv6.call({.target = "/api/system/info", .headers = {bearer(admin_token())}}).body,
              "default-admin|admin|admin");
}

TEST(RequestGate, EncodedApiPathsNeverReachAHandlerUngated) {
    test::AppFixture app;  // the real router, nobody trusted
    expect_refusal(app.get("/api/auth/users"), 401, "Missing or invalid Authorization header", "raw");
    // %75 is the letter u, so the path decodes to /api/auth/users; the raw path already starts
    // with /api/ and is gated before a route is chosen.
    expect_refusal(app.get("/api/auth/%75sers"), 401, "Missing or invalid Authorization header", "encoded segment");
    // Not an API path as received: ungated, and so it may only reach the web files.
    const auto encoded_prefix = app.get("/%61pi/auth/users");
    // %61 is the letter a, so only the decoded path would start with /api/. The 200 must therefore
    // carry the web page and not the list of users.
    EXPECT_EQ(encoded_prefix.status, 200);
    EXPECT_EQ(encoded_prefix.body, test::kIndexHtml);
    // With a token the route answers, so the refusals above came from the gate and not from a
    // route that does not exist.
    EXPECT_EQ(app.call({.target = "/api/auth/users", .headers = {bearer(admin_token())}}).status, 200);
}

}  // namespace
}  // namespace brix
