// Routing on the raw path, the logo resource's 405, and the two file services.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/app_fixture.hpp"
#include "support/log_capture.hpp"

namespace brix {
namespace {

// A call carrying the built-in administrator's session, for paths behind the request gate.
test::HttpReply as_admin(const test::AppFixture& app, std::string target, std::string method = "GET") {
    // Adds no headers or body of its own, so tests that need Range or a validator build their
    // calls directly.
    return app.call_as(test::admin_claims(), {.method = std::move(method), .target = std::move(target)});
}

// Compared as the whole body of the fallback's 404 when there is no web directory.
constexpr std::string_view kNotInstalled = "Zub web UI not installed. Run the installer.";

TEST(Router, MatchesTheRawPathSoEncodedApiPathsNeverReachHandlers) {
    test::AppFixture app;
    EXPECT_EQ(as_admin(app, "/api/test/plain").body, "handler");
    // %70 is "p", so the first target would equal the routed path if it were decoded before
    // matching. The second shows that a trailing slash makes a different path.
    for (const auto* target : {"/api/test/%70lain", "/api/test/plain/"}) {
        const auto reply = as_admin(app, target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body, R"({"error":"Not found"})") << target;
    }
    // %61 is "a". Undecoded, the path does not begin with /api, so it falls to the web files and
    // gets the index page instead of the JSON 404.
    const auto outside_api = as_admin(app, "/%61pi/test/plain");
    EXPECT_EQ(outside_api.status, 200);
    EXPECT_EQ(outside_api.body, test::kIndexHtml);
    // A captured segment is handed over still encoded; a handler that wants "a b" has to decode it
    // itself.
    EXPECT_EQ(as_admin(app, "/api/test/items/a%20b/name").body, "a%20b");
}

TEST(Router, UnroutedApiPathsAreNotFoundWhateverTheMethodAndTheRestFallToTheWebFiles) {
    test::AppFixture app;
    // A path some route takes, with a method none of its routes takes.
    for (const auto& [method, target] : {std::pair{"DELETE", "/api/auth/users"}, std::pair{"GET", "/api/auth/login"},
                                         std::pair{"POST", "/api/health"}}) {
        const auto not_allowed = as_admin(app, target, method);
        EXPECT_EQ(not_allowed.status, 405) << method << " " << target;
        EXPECT_EQ(not_allowed.body, "Request did not meet this resource's requirements.") << method << " " << target;
        EXPECT_EQ(not_allowed.header("Content-Type"), "text/plain; charset=utf-8") << method << " " << target;
    }

    // This resource answers its own 405, with an empty body and an Allow header, in place of the
    // general text checked above.
    const auto logo = as_admin(app, "/api/branding/logo", "PUT");
    EXPECT_EQ(logo.status, 405);
    EXPECT_EQ(logo.body, "");
    EXPECT_EQ(logo.header("Allow"), "GET, POST, DELETE");

    for (const auto* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
        const auto missing = as_admin(app, "/api/does-not-exist", method);
        EXPECT_EQ(missing.status, 404) << method;
        EXPECT_EQ(missing.header("Content-Type"), "application/json") << method;
        EXPECT_EQ(missing.header("X-Content-Type-Options"), "nosniff") << method;
        // A reply to HEAD carries no body, so only its status and headers can be compared.
        if (std::string_view(method) != "HEAD") {
            EXPECT_EQ(missing.body, R"({"error":"Not found"})") << method;
        }
    }
    // Without a session the gate answers first: an unknown API path tells nothing more.
    EXPECT_EQ(app.get("/api/does-not-exist").status, 401);

    const auto page = as_admin(app, "/settings/telemetry");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, test::kIndexHtml);
    EXPECT_EQ(page.header("Content-Type"), "text/html");
    EXPECT_EQ(page.header("Cache-Control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(page.header("Pragma"), "no-cache");
}

TEST(WebFiles, WithoutTheWebInterfaceTheFallbackSaysSo) {
    // The capture has to exist before the fixture, because the line it expects is logged while the
    // server starts.
    test::LogCapture log("brix_server::http");
    test::AppFixture app({.with_web = false});
    // Comparing the whole list also shows that nothing else was logged under this name.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error Specified path is not a directory: \"" +
                                                    (app.data() / "web").string() + "\""});
    for (const auto* target : {"/", "/settings"}) {
        const auto reply = as_admin(app, target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body, kNotInstalled) << target;
        EXPECT_FALSE(reply.header("Content-Type")) << target;
    }
    // The missing web interface changes only the fallback: unknown API paths keep their JSON
    // answer.
    EXPECT_EQ(as_admin(app, "/api/does-not-exist").body, R"({"error":"Not found"})");
}

TEST(WebFiles, ServesFilesAndIndexWithValidators) {
    test::AppFixture app;
    // Written after the server has started, so files are found when they are requested, not from a
    // list made at startup.
    app.data().write("web/assets/app.css", "body{}");
    const auto root = app.get("/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body, test::kIndexHtml);
    EXPECT_EQ(root.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(root.header("Pragma"));  // the file itself, not the fallback
    // ASSERT, because the tag is dereferenced below, and dereferencing an empty optional is
    // undefined behaviour.
    ASSERT_TRUE(root.header("ETag"));
    EXPECT_TRUE(root.header("Last-Modified"));

    // The encoded ".." is decoded and removes "x", which leaves /assets/app.css. The directory "x"
    // need not exist.
    const auto css = app.get("/assets/x/%2E%2E/app.css");
    EXPECT_EQ(css.body, "body{}");
    EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");

    const auto again = app.call({.target = "/", .headers = {{"If-None-Match", *root.header("ETag")}}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    // A date equal to the file's own Last-Modified counts as unchanged.
    const auto since = app.call({.target = "/", .headers = {{"If-Modified-Since", *root.header("Last-Modified")}}});
    EXPECT_EQ(since.status, 304);

    const auto head = test::HttpClient(app.port()).send({.method = "HEAD", .target = "/assets/app.css"});
    EXPECT_EQ(head.status, 200);
    // HEAD reports the length a GET would send, the 6 bytes of "body{}", while sending none of
    // them.
    EXPECT_EQ(head.header("Content-Length"), "6");
    EXPECT_EQ(head.body, "");
}

TEST(WebFiles, ByteRanges) {
    test::AppFixture app;
    app.data().write("web/data.bin", "0123456789");
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::optional<std::string> content_range;
    };
    // Positions count from 0 and both ends are included, so 2-4 is three bytes of the ten. An end
    // past the file is cut to 9, while a start at 10 is past the last byte and gets 416. Several
    // ranges at once, or a unit other than bytes, are ignored and the whole file is sent.
    const Case cases[] = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},      {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},       {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},           {"bytes=0-1,4-5", 200, "0123456789", std::nullopt},
        {"lines=1-2", 200, "0123456789", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto reply = app.call({.target = "/data.bin", .headers = {{"Range", c.range}}});
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.body, c.body) << c.range;
        // Both sides are optionals, so nullopt requires the header to be absent.
        EXPECT_EQ(reply.header("Content-Range"), c.content_range) << c.range;
    }
    // A stale If-Range gets the whole file.
    const auto stale = app.call({.target = "/data.bin", .headers = {{"Range", "bytes=0-0"}, {"If-Range", "\"old\""}}});
    EXPECT_EQ(stale.status, 200);
    // Had the range been applied, the body would be the single byte "0".
    EXPECT_EQ(stale.body, "0123456789");
}

TEST(WebFiles, ManyPipelinedRequestsAreAnsweredInOrder) {
    // Web files are answered on the I/O thread; a long run of pipelined requests must neither
    // reorder nor nest.
    test::AppFixture app;
    // The two files differ in content, so a reply that changes places with its neighbour shows up
    // in the comparison.
    app.data().write("web/a.txt", "first");
    app.data().write("web/b.txt", "second");
    constexpr int kRequests = 300;
    std::string requests;
    for (int i = 0; i < kRequests; ++i)
        requests += fmt::format("GET /{}.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", i % 2 == 0 ? "a" : "b",
                                i + 1 == kRequests ? "Connection: close\r\n" : "");
    test::HttpClient client(app.port());
    // All 300 requests are written before any reply is read, so the server has a long run waiting
    // on one connection. Only the last asks for the connection to close, which is what the final
    // check relies on.
    client.write_raw(requests);
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(client.read_reply().body, i % 2 == 0 ? "first" : "second") << i;
    EXPECT_TRUE(client.closed_by_server());
}

TEST(WebFiles, LargeFilesGoOutWhole) {
    test::AppFixture app;
    // The extra 17 bytes keep the size off any round block boundary, so the last piece sent is a
    // partial one.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The letters repeat every 26 bytes, which divides no power of two, so a lost or repeated
    // block of such a size would shift the pattern and break the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    app.data().write("web/big.bin", big);
    EXPECT_EQ(app.get("/big.bin").body, big);
    const auto tail = app.call({.target = "/big.bin", .headers = {{"Range", "bytes=1000000-"}}});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, big.substr(1000000));
}

TEST(WebFiles, RefusedSegments) {
    test::AppFixture app;
    struct Case {
        std::string target;
        std::string text;
    };
    // Segments are judged after decoding, so %2E is refused just like a plain dot. An encoded
    // slash does not split the path; it stays inside its segment and is refused there. The last
    // case shows that the HLS files keep the same rules.
    const Case cases[] = {
        {"/.env", "segment started with invalid character: ('.')"},
        {"/assets/%2Egit/config", "segment started with invalid character: ('.')"},
        {"/*", "segment started with invalid character: ('*')"},
        {"/c:", "segment ended with invalid character: (':')"},
        {"/a%3E", "segment ended with invalid character: ('>')"},
        {"/a%2Fb", "segment contained invalid character ('/')"},
        {"/%FF", "path is not a valid UTF-8 string after percent-decoding"},
        {"/hls/.secret", "segment started with invalid character: ('.')"},
    };
    for (const auto& c : cases) {
        // A session is used because one of the targets lies under /hls.
        const auto reply = as_admin(app, c.target);
        EXPECT_EQ(reply.status, 400) << c.target;
        EXPECT_EQ(reply.body, c.text) << c.target;
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << c.target;
    }
    // An encoded ".." passes the gate's path check but cannot climb out of the directory: it
    // only drops the segment before it.
    app.data().write("secret.txt", "no");
    // There is no segment left to drop, so this resolves to secret.txt inside the web directory,
    // where no such file exists, and the index page is sent. Climbing out would have returned
    // "no".
    EXPECT_EQ(app.get("/%2E%2E/secret.txt").body, test::kIndexHtml);
}

TEST(HlsFiles, NoIndexAndEmptyNotFound) {
    test::AppFixture app;
    app.data().write("hls/stream.m3u8", "#EXTM3U\n");
    const auto playlist = as_admin(app, "/hls/stream.m3u8");
    EXPECT_EQ(playlist.status, 200);
    EXPECT_EQ(playlist.body, "#EXTM3U\n");
    EXPECT_EQ(playlist.header("Content-Type"), "application/vnd.apple.mpegurl");

    // The directory exists and holds a file, but it is neither listed nor replaced by the web
    // index page.
    for (const auto* target : {"/hls/", "/hls"}) {
        const auto directory = as_admin(app, target);
        EXPECT_EQ(directory.status, 404) << target;
        EXPECT_EQ(directory.body, "unable to render directory without index file") << target;
    }
    const auto missing = as_admin(app, "/hls/missing.ts");
    EXPECT_EQ(missing.status, 404);
    // An absent HLS file gets an empty 404. Falling back to the index page would hand a player
    // HTML with status 200.
    EXPECT_EQ(missing.body, "");
    EXPECT_EQ(as_admin(app, "/hls/stream.m3u8", "POST").status, 405);
    // Only "/hls" itself and below belong to the HLS files.
    EXPECT_EQ(app.get("/hlsx").body, test::kIndexHtml);
}

}  // namespace
}  // namespace brix
