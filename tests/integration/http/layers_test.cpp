// The cross-origin and security-header layers and the access log, over real sockets.
#include <gtest/gtest.h>

#include "http/access_log.hpp"
#include "support/app_fixture.hpp"
#include "support/log_capture.hpp"

namespace brix {
namespace {

using test::HttpCall;

// Checked in both directions: an accepted preflight must carry none of these, while the answers in
// the SecurityHeaders test must carry each one. A name added here is therefore asserted absent in
// one place and present in the other.
constexpr std::string_view kSecurityHeaders[] = {"Content-Security-Policy", "X-Content-Type-Options", "X-Frame-Options",
                                                 "Referrer-Policy", "Strict-Transport-Security"};

// An absent optional sends no header at all, while an empty string sends the header with an empty
// value. The refusal cases depend on that difference: std::nullopt as origin gets the "required
// but was not provided" text, and "" as request headers gets "has an invalid value".
HttpCall preflight(std::optional<std::string> origin, std::string method,
                   std::optional<std::string> request_headers = std::nullopt) {
    HttpCall call{.method = "OPTIONS", .target = "/api/camera/config"};
    if (origin) call.headers.emplace_back("Origin", *origin);
    call.headers.emplace_back("Access-Control-Request-Method", method);
    if (request_headers) call.headers.emplace_back("Access-Control-Request-Headers", *request_headers);
    return call;
}

TEST(Cors, PreflightFromAllowedOriginIsAnsweredByTheLayer) {
    // Built before the fixture, so it captures from the server's first line and, destroyed in
    // reverse order, outlives the server that logs.
    test::LogCapture access(http::AccessLog::kTarget);
    test::AppFixture app(test::kTrustLoopback);
    const auto reply = app.call(preflight("http://zub.local:8080", "PUT", "authorization, content-type"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "http://zub.local:8080");
    EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE");
    // "accept" is listed though the request named only the other two, so this is not an echo of
    // what was asked.
    EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "authorization, content-type, accept");
    EXPECT_EQ(reply.header("Access-Control-Max-Age"), "3600");
    // The answer depends on these three request headers, so a cache has to keep a separate copy
    // for each combination.
    EXPECT_EQ(reply.header("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    for (auto name : kSecurityHeaders) EXPECT_FALSE(reply.header(name)) << name;
    // A request that follows is logged, the preflight was not.
    app.get("/logged-after");
    // The wait gives the loop below its meaning: checked at once, the log could lack the
    // preflight's line merely because nothing had been written yet.
    ASSERT_TRUE(access.wait_for([](const std::string& l) { return l.find("/logged-after") != std::string::npos; }));
    for (const auto& line : access.lines()) EXPECT_EQ(line.find("/api/camera/config"), std::string::npos) << line;
}

TEST(Cors, PreflightRefusals) {
    test::AppFixture app(test::kTrustLoopback);
    struct Case {
        HttpCall call;
        std::string_view text;
    };
    // Each case breaks one thing in an otherwise acceptable preflight. Methods compare by exact
    // case, so "get" fails where "GET" passes. One unknown name refuses the whole list, as in
    // "accept, x-other", and an empty element, as in "accept,,", makes the value invalid rather
    // than not allowed.
    const Case cases[] = {
        {preflight(std::nullopt, "GET"), "Request header `Origin` is required but was not provided"},
        {preflight("http://192.168.1.20", "GET"), "Origin is not allowed to make this request"},
        {preflight("http://zub.local", "PATCH"), "Requested method is not allowed"},
        {preflight("http://zub.local", "get"), "Requested method is not allowed"},
        {preflight("http://zub.local", "GET", "Cookie"), "One or more request headers are not allowed"},
        {preflight("http://zub.local", "GET", "accept, x-other"), "One or more request headers are not allowed"},
        {preflight("http://zub.local", "GET", ""),
         "Request header `Access-Control-Request-Headers` has an invalid value"},
        {preflight("http://zub.local", "GET", "accept,,"),
         "Request header `Access-Control-Request-Headers` has an invalid value"},
    };
    for (const auto& c : cases) {
        const auto reply = app.call(c.call);
        EXPECT_EQ(reply.status, 400) << c.text;
        EXPECT_EQ(reply.body, c.text);
        EXPECT_FALSE(reply.header("Content-Type")) << c.text;
        EXPECT_FALSE(reply.header("Vary")) << c.text;
        EXPECT_FALSE(reply.header("Content-Security-Policy")) << c.text;
    }
    // The accepted counterpart: a trailing slash on the origin, blanks around a header name and
    // its capital letter do no harm.
    EXPECT_EQ(app.call(preflight("https://raspberrypi.local/", "DELETE", " Accept ")).status, 200);
}

TEST(Cors, OrdinaryRequestsAreMarkedOnlyForAllowedOrigins) {
    test::AppFixture app(test::kTrustLoopback);
    // With a token: the loopback's trusted-network session serves no page of another origin.
    const auto echo = [&](std::string origin) {
        return app.call_as(test::admin_claims(), {.method = "POST",
                                                  .target = "/api/test/echo",
                                                  .headers = {{"Origin", origin}, {"Content-Type", "application/json"}},
                                                  .body = "{}"});
    };
    // A foreign origin does not stop the request: the handler runs and answers 200. Only the allow
    // header is withheld, and without it a browser keeps the answer from the page.
    const auto foreign = echo("http://192.168.1.20");
    EXPECT_EQ(foreign.status, 200);
    EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin"));
    EXPECT_EQ(foreign.header("Access-Control-Expose-Headers"), "x-password-change-required");
    // Needed on the unmarked answer too, or a cache could hand it to an allowed origin, whose page
    // could then not read it.
    EXPECT_TRUE(foreign.header("Vary"));
    EXPECT_EQ(echo("http://zub.local:8080").header("Access-Control-Allow-Origin"), "http://zub.local:8080");

    // OPTIONS without the preflight header is an ordinary request: the web files answer 405.
    const auto options = app.call({.method = "OPTIONS", .target = "/", .headers = {{"Origin", "http://zub.local"}}});
    EXPECT_EQ(options.status, 405);
    EXPECT_EQ(options.body, "Request did not meet this resource's requirements.");
    // Unlike a preflight, this OPTIONS gets the security headers.
    EXPECT_TRUE(options.header("Content-Security-Policy"));
}

TEST(SecurityHeaders, OnEveryKindOfAnswerUnlessTheHandlerSetOne) {
    test::AppFixture app(test::kTrustLoopback);
    app.data().write("web/app.js", "x");
    const std::string targets[] = {"/",
                                   "/app.js",
                                   "/.env",
                                   "/api/test/fail/forbidden",
                                   "/api/test/fail/internal",
                                   "/hls/missing.ts",
                                   "/api/unknown",
                                   "/api/test/stream"};
    // Statuses are left unchecked on purpose of scope: the targets mix a page, a file, failures,
    // unknown paths and a stream, and only the headers matter here.
    for (const auto& target : targets) {
        const auto reply = app.get(target);
        for (auto name : kSecurityHeaders) EXPECT_TRUE(reply.header(name)) << target << " " << name;
        EXPECT_EQ(reply.header("X-Frame-Options"), "DENY") << target;
    }
    const auto framed = app.get("/api/test/framed");
    EXPECT_EQ(framed.header("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(framed.header("X-Content-Type-Options"), "nosniff");
    const auto csp = *framed.header("Content-Security-Policy");
    EXPECT_TRUE(
        csp.starts_with("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
                        "'self' data: blob: https://"))
        << csp;
    EXPECT_TRUE(
        csp.ends_with("; media-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'self'; "
                      "form-action 'self'"))
        << csp;
}

TEST(AccessLog, OneLinePerRequestWhenTheBodyIsDone) {
    test::LogCapture access(http::AccessLog::kTarget);
    test::AppFixture app(test::kTrustLoopback);
    app.get("/api/test/stream?x=1");
    // The closing quote right after the path matches only if the log drops the query, here "?x=1".
    const auto is_stream_line = [](const std::string& l) {
        return l.find("\"/api/test/stream\"") != std::string::npos;
    };
    // The line is written once the body is done, so the client can hold the whole reply before the
    // line exists.
    ASSERT_TRUE(access.wait_for(is_stream_line));
    for (const auto& line : access.lines()) {
        if (!is_stream_line(line)) continue;
        // "info 127.0.0.1 <RFC 3339 time> "/api/test/stream" 200 <bytes> <seconds>"
        EXPECT_TRUE(line.starts_with("info 127.0.0.1 20")) << line;
        // 18 is the length of "part3;part2;part1;", three parts of six bytes, without the chunk
        // framing. The "0." also requires the request to finish within a second.
        EXPECT_NE(line.find("Z \"/api/test/stream\" 200 18 0."), std::string::npos) << line;
        const auto seconds = line.substr(line.rfind(' ') + 1);
        // Counts the decimals: for "0.001234" the size is 8 and the point is at 1, so 8 - 1 - 1 =
        // 6.
        EXPECT_EQ(seconds.size() - seconds.find('.') - 1, 6u) << line;
    }
}

}  // namespace
}  // namespace brix
