// Clients that attack the server from outside: endless chunk lines and trailers, bodies sent
// without credentials or a byte at a time, connection floods from one address past its cap, links
// out of the web root, and requests that name no host or two. Each is answered, and nothing it
// sends is held for long.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "process/run_with_timeout.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/websocket_client.hpp"

namespace brix {
namespace {

using test::HttpCall;
using test::HttpClient;

constexpr std::string_view kHost = "Host: zub.local\r\n";

std::string chunked_head(std::string_view target) {
    return "POST " + std::string(target) + " HTTP/1.1\r\n" + std::string(kHost) + "Transfer-Encoding: chunked\r\n\r\n";
}

// Sends the start, then the filler in pieces until the server answers or a mebibyte went out.
test::HttpReply send_until_answered(HttpClient& client, const std::string& start, char filler) {
    client.write_raw(start);
    const std::string piece(4096, filler);
    try {
        for (int i = 0; i < 256; ++i) client.write_raw(piece);
    } catch (const std::exception&) {
        // The server closed after answering; the answer waits in the receive buffer.
    }
    return client.read_reply();
}

TEST(HostileClients, EndlessChunkLinesAndTrailersAreCutAtTheHeadLimit) {
    test::AppFixture app(test::kTrustLoopback);
    const std::pair<const char*, std::string> cases[] = {
        {"chunk extension", chunked_head("/api/test/echo") + "1;name="},
        {"chunk size", chunked_head("/api/test/echo") + "1"},
        {"trailer", chunked_head("/api/test/echo") + "1\r\nx\r\n0\r\nX-Trailer: "},
    };
    for (const auto& [name, start] : cases) {
        HttpClient client(app.port());
        const auto reply = send_until_answered(client, start, name == std::string("chunk size") ? '0' : 'x');
        EXPECT_EQ(reply.status, 431) << name;
        EXPECT_TRUE(client.closed_by_server()) << name;
    }
}

TEST(HostileClients, BrokenChunkFramingIsAnsweredBeforeTheConnectionEnds) {
    test::AppFixture app(test::kTrustLoopback);
    const std::pair<const char*, std::string> cases[] = {
        {"chunk size past 64 bits", chunked_head("/api/test/echo") + "10000000000000000\r\n"},
        {"bare line feeds", chunked_head("/api/test/echo") + "4\nabcd\n"},
        {"no line end after the data", chunked_head("/api/test/echo") + "1\r\nxyz\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        HttpClient client(app.port());
        client.write_raw(bytes);
        EXPECT_EQ(client.read_reply().status, 400) << name;
        EXPECT_TRUE(client.closed_by_server()) << name;
    }
}

TEST(HostileClients, RequestsNeedExactlyOneHost) {
    test::AppFixture app;
    const std::pair<std::string, int> cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\n\r\n", 200},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 200},
    };
    for (const auto& [bytes, status] : cases) {
        HttpClient client(app.port());
        client.write_raw(bytes);
        EXPECT_EQ(client.read_reply().status, status) << bytes;
    }
}

TEST(HostileClients, UnauthenticatedUploadsAreRefusedBeforeTheirBodies) {
    test::AppFixture app;
    const std::string head = "POST /api/branding/logo HTTP/1.1\r\n" + std::string(kHost) +
                             "Content-Type: image/png\r\nContent-Length: 4194304\r\n";
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<HttpClient>(app.port()));
        // Half of them ask to be told before they send; none is told to go on.
        clients.back()->write_raw(head + (i % 2 ? "Expect: 100-continue\r\n\r\n" : "\r\n"));
    }
    for (auto& client : clients) {
        const auto reply = client->read_reply();
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, "Missing or invalid Authorization header");
        EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
        EXPECT_EQ(reply.header("Connection"), "close");
    }
    // An admitted upload is told to go on and read whole: the gate decided, then the body came.
    HttpClient admitted(app.port());
    admitted.write_raw("POST /api/test/raw HTTP/1.1\r\n" + std::string(kHost) + "Authorization: Bearer " +
                       test::session_token(test::admin_claims()) +
                       "\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(admitted.read_reply().status, 100);
    admitted.write_raw("12345");
    EXPECT_EQ(admitted.read_reply().body, "5");
}

TEST(HostileClients, ConnectionsPastEveryPlaceWithNoneIdleAreAnswered503) {
    test::AppOptions options = test::kTrustLoopback;
    options.connection_caps = {.total = 4};
    test::AppFixture app(options);
    // Long-lived streams hold their places like any connection, and are never idle.
    std::vector<std::unique_ptr<test::WebSocketClient>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(std::make_unique<test::WebSocketClient>(app.port(), "/api/test/ws"));
        ASSERT_EQ(streams.back()->receive(), "ready");
    }
    // An idle connection gives its place to the next one.
    HttpClient idle(app.port(), "127.0.0.1", "127.0.0.2");
    HttpClient other(app.port(), "127.0.0.1", "127.0.0.2");
    EXPECT_TRUE(idle.closed_by_server());
    ASSERT_EQ(other.send({.target = "/api/test/plain"}).body, "handler");

    // With the last place a stream's too, none is idle: a newcomer is answered and closed.
    streams.push_back(std::make_unique<test::WebSocketClient>(app.port(), "/api/test/ws"));
    ASSERT_EQ(streams.back()->receive(), "ready");
    EXPECT_TRUE(other.closed_by_server());
    HttpClient refused(app.port(), "127.0.0.1", "127.0.0.3");
    const auto busy = refused.read_reply();
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.header("Retry-After"), "1");
    EXPECT_EQ(busy.header("Connection"), "close");
    EXPECT_TRUE(refused.closed_by_server());

    // A stream's end gives its place back.
    streams.pop_back();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        HttpClient again(app.port(), "127.0.0.1", "127.0.0.1");
        try {
            status = again.send({.target = "/api/test/plain"}).status;
        } catch (const std::exception&) {
            // Refused before the request was written.
        }
    }
    EXPECT_EQ(status, 200);
    // The streams still open end with a graceful stop, as they would at shutdown.
    app.server().server().stop(http::StopMode::kGraceful);
    for (auto& open : streams) EXPECT_EQ(open->receive(), std::nullopt);
    EXPECT_TRUE(app.server().wait_stopped(std::chrono::seconds(10)));
}

TEST(HostileClients, ABodyThatStopsComingIsCutWithinSecondsNotAtTheWholeBodyLimit) {
    test::AppFixture app(test::kTrustLoopback);
    HttpClient client(app.port());
    const auto started = std::chrono::steady_clock::now();
    client.write_raw(chunked_head("/api/test/echo") + "40\r\n{");
    EXPECT_TRUE(client.closed_by_server());
    // Its first byte earns it a few seconds; a minute is what a whole body may take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(HostileClients, FileServicesServeOnlyRegularFilesInsideTheirRoot) {
    test::AppFixture app(false);
    const auto web = app.data() / "web";
    std::filesystem::create_directories(web / "inner");
    app.data().write("web/inner/page.html", "inner page");
    std::filesystem::create_symlink(app.data() / "zub.db", web / "zub.db");
    std::filesystem::create_symlink(app.data() / "zub.db", app.data() / "hls" / "segment.ts");
    std::filesystem::create_symlink("../zub.db", web / "up.db");
    std::filesystem::create_symlink("inner/page.html", web / "alias.html");
    ASSERT_EQ(::mkfifo((web / "pipe.html").c_str(), 0600), 0);

    const auto get = [&](std::string target) {
        return app.call_as(test::admin_claims(), {.target = std::move(target)});
    };
    for (const auto* target : {"/zub.db", "/up.db", "/pipe.html", "/inner/%2e%2e/zub.db"}) {
        const auto reply = get(target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body, "Zub web UI not installed. Run the installer.") << target;
    }
    const auto hls = get("/hls/segment.ts");
    EXPECT_EQ(hls.status, 404);
    EXPECT_EQ(hls.body, "");
    // A link that stays inside the root still serves what it names.
    EXPECT_EQ(get("/alias.html").body, "inner page");
}

// A hard link leads out of the root as a symbolic one does, and opening the database's file by
// any name would drop SQLite's locks on it (closing a descriptor of a file drops its process's
// locks): neither is opened, and another process's connection then leaves the live WAL alone.
TEST(HostileClients, HardLinksAndTheDatabasesFilesAreNeverOpened) {
    test::AppFixture app(false);
    const auto db = app.data() / "zub.db";
    app.data().write("web/page.html", "page");
    std::filesystem::create_hard_link(db, app.data() / "web" / "copy.db");
    std::filesystem::create_hard_link(db, app.data() / "hls" / "segment.ts");
    std::filesystem::create_hard_link(app.data() / "web" / "page.html", app.data() / "web" / "twice.html");
    const auto get = [&](std::string target) {
        return app.call_as(test::admin_claims(), {.target = std::move(target)});
    };
    EXPECT_EQ(get("/copy.db").status, 404);
    EXPECT_EQ(get("/twice.html").status, 404);
    EXPECT_EQ(get("/hls/segment.ts").status, 404);

    std::filesystem::remove(app.data() / "web" / "copy.db");
    std::filesystem::remove(app.data() / "hls" / "segment.ts");
    ASSERT_TRUE(std::filesystem::exists(db.string() + "-wal"));
    services::Command other;
    other.program = "python3";
    other.args = {"-c",
                  "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute('SELECT 1').fetchall(); c.close()",
                  db.string()};
    const auto ran = services::run_with_timeout(other, std::chrono::seconds(30));
    ASSERT_TRUE(ran && ran->status.code == 0);
    EXPECT_TRUE(std::filesystem::exists(db.string() + "-wal")) << "the live WAL went with another connection";
    EXPECT_EQ(app.call_as(test::admin_claims(), {.method = "POST", .target = "/api/backup/create"}).status, 201);
}

}  // namespace
}  // namespace brix
