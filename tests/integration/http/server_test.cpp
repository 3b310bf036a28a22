// The server's connection handling: keep-alive, pipelining, idle time-outs, graceful and
// immediate stops, and the handler error conversion, over real sockets.
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "error/app_error.hpp"
#include "http/access_log.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/websocket_client.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

TEST(Server, KeepAliveAndPipelining) {
    test::AppFixture app(test::kTrustLoopback);
    test::HttpClient client(app.port());
    EXPECT_EQ(client.send({.target = "/api/test/items/1/name"}).body, "1");
    EXPECT_EQ(client.send({.target = "/api/test/items/2/name"}).body, "2");

    // Three requests in one write are answered in order on the same connection.
    client.write_raw(
        "GET /api/test/items/a/name HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "POST /api/test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 7\r\n\r\n{\"k\":2}"
        "GET /api/test/items/c/name HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.read_reply().body, "a");
    EXPECT_EQ(client.read_reply().body, "{\"k\":2}");
    const auto last = client.read_reply();
    EXPECT_EQ(last.body, "c");
    EXPECT_EQ(last.header("Connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
}

TEST(Server, AnswerLargerThanTheSocketTakesGoesOutWholeToASlowReader) {
    test::AppFixture app(test::kTrustLoopback);
    test::HttpClient client(app.port());
    client.write_raw("GET /api/test/large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The server fills the socket, then finishes the rest as the reader catches up.
    std::this_thread::sleep_for(300ms);
    const auto reply = client.read_reply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == test::large_text()) << "body of " << reply.body.size() << " bytes differs";
    // The connection goes on with the next request.
    EXPECT_EQ(client.send({.target = "/api/test/plain"}).body, "handler");
}

TEST(Server, ChunkedStreamAnswer) {
    test::AppFixture app(test::kTrustLoopback);
    const auto reply = app.get("/api/test/stream");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(reply.body, "part3;part2;part1;");
}

TEST(Server, SilentAndMalformedClientsAreDisconnected) {
    test::AppFixture app(test::kTrustLoopback);
    test::HttpClient silent(app.port());
    EXPECT_TRUE(silent.closed_by_server());

    test::HttpClient half(app.port());
    half.write_raw("GET / HTTP/1.1\r\nHost:");
    EXPECT_TRUE(half.closed_by_server());

    test::HttpClient garbage(app.port());
    garbage.write_raw("NOT HTTP AT ALL\r\n\r\n");
    EXPECT_EQ(garbage.read_reply().status, 400);
    EXPECT_TRUE(garbage.closed_by_server());
}

TEST(Server, WebSocketUpgradeIsHandedToAnAsynchronousSession) {
    test::LogCapture access(http::AccessLog::kTarget);
    test::AppFixture app(test::kTrustLoopback);
    {
        test::WebSocketClient client(app.port(), "/api/test/ws");
        EXPECT_EQ(client.handshake().status, 101);
        EXPECT_EQ(client.handshake().header("X-Frame-Options"), "DENY");
        EXPECT_EQ(client.receive(), "ready");
        client.send("four");
        EXPECT_EQ(client.receive(), "4");
        client.send("bye");
        EXPECT_EQ(client.receive(), std::nullopt);
    }
    // The line of an upgraded connection comes when it ends.
    EXPECT_TRUE(
        access.wait_for([](const std::string& l) { return l.find("\"/api/test/ws\" 101 0 ") != std::string::npos; }));

    // Without the upgrade headers the route cannot be served.
    EXPECT_EQ(app.get("/api/test/ws").status, 400);
}

TEST(Server, GracefulStopClosesOpenWebSockets) {
    test::AppFixture app(test::kTrustLoopback);
    test::WebSocketClient client(app.port(), "/api/test/ws");
    EXPECT_EQ(client.receive(), "ready");
    app.server().server().stop(http::StopMode::kGraceful);
    EXPECT_EQ(client.receive(), std::nullopt);
    EXPECT_TRUE(app.server().wait_stopped(10s));
}

TEST(Server, GracefulStopDoesNotWaitForAWebSocketPeerThatNeverAnswersTheClose) {
    test::AppFixture app(test::kTrustLoopback);
    // A ground station out of range: connected, and reading nothing more.
    test::WebSocketClient client(app.port(), "/api/test/ws");
    EXPECT_EQ(client.receive(), "ready");
    app.server().server().stop(http::StopMode::kGraceful);
    // The server would otherwise wait its whole shutdown limit, 30 s.
    EXPECT_TRUE(app.server().wait_stopped(10s));
}

// The route's handler keeps its channel; stopping without waiting for the peer must still free
// both (the leak checker fails this test otherwise).
TEST(Server, ImmediateStopFreesAnOpenWebSocketAndItsHandler) {
    auto app = std::make_unique<test::AppFixture>(test::kTrustLoopback);
    test::WebSocketClient client(app->port(), "/api/test/ws");
    EXPECT_EQ(client.receive(), "ready");
    app.reset();
    EXPECT_EQ(client.receive(), std::nullopt);
}

TEST(Server, WebSocketPeerThatLeavesAPingUnansweredTooLongIsClosedAsTooSlow) {
    test::AppFixture app(test::kTrustLoopback);
    test::WebSocketClient idle(app.port(), "/api/test/ws-pinging");
    ASSERT_EQ(idle.receive(), "ready");

    // A peer that reads answers every ping as it reaches it, and stays past the second the route
    // allows an answer.
    test::WebSocketClient reading(app.port(), "/api/test/ws-pinging");
    ASSERT_EQ(reading.receive(), "ready");
    int pings = 0;
    for (const auto until = std::chrono::steady_clock::now() + 1300ms; std::chrono::steady_clock::now() < until;) {
        const auto event = reading.next_event(2s);
        ASSERT_TRUE(event);
        ASSERT_EQ(event->kind, test::WebSocketEvent::Kind::kPing);
        ++pings;
    }
    EXPECT_GT(pings, 5);

    // The one that read nothing meanwhile finds the close behind the pings it left unanswered (the
    // server waits as long again for its answer).
    std::optional<test::WebSocketEvent> event;
    while ((event = idle.next_event(2s)) && event->kind == test::WebSocketEvent::Kind::kPing) {
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, test::WebSocketEvent::Kind::kClose);
    EXPECT_EQ(event->close_code, 1008);
    EXPECT_EQ(event->payload, "reading too slowly");
    EXPECT_FALSE(idle.next_event());
}

TEST(Server, WebSocketPeerThatFallsBehindLosesTheOldestOrIsClosedAsTheRoutePicks) {
    test::AppFixture app(test::kTrustLoopback);
    {
        // Dropping: the connection stays, the newest message arrives, every message is either
        // received or counted.
        test::WebSocketClient client(app.port(), "/api/test/ws-burst/drop");
        std::size_t frames = 0;
        std::optional<std::string> message;
        while ((message = client.receive()) && *message != "end") {
            ASSERT_TRUE(client.last_was_binary());
            ASSERT_EQ(message->size(), test::kBurstFrameBytes);
            ++frames;
        }
        ASSERT_EQ(message, "end");
        EXPECT_FALSE(client.last_was_binary());
        client.send("drops");
        const auto drops = client.receive();
        ASSERT_TRUE(drops);
        EXPECT_GT(std::stoul(*drops), 0u);
        EXPECT_EQ(frames + std::stoul(*drops), test::kBurstFrames);
    }
    {
        // Closing: the peer that must see every byte is disconnected instead.
        test::WebSocketClient client(app.port(), "/api/test/ws-burst/close");
        std::size_t frames = 0;
        std::optional<std::string> message;
        while ((message = client.receive()) && *message != "end") ++frames;
        EXPECT_EQ(message, std::nullopt);
        EXPECT_LT(frames, test::kBurstFrames);
    }
}

TEST(AppErrors, ConvertedOnceWithTheInternalCauseOnlyInTheLog) {
    test::LogCapture errors("brix_server::error");
    test::AppFixture app(test::kTrustLoopback);
    const auto forbidden = app.get("/api/test/fail/forbidden");
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.body, R"({"error":"Admin access required"})");
    EXPECT_EQ(forbidden.header("Content-Type"), "application/json");

    const auto internal = app.get("/api/test/fail/internal");
    EXPECT_EQ(internal.status, 500);
    EXPECT_EQ(internal.body, R"({"error":"Internal server error"})");
    const auto other = app.get("/api/test/fail/other");
    EXPECT_EQ(other.status, 500);
    EXPECT_EQ(other.body, R"({"error":"Internal server error"})");

    EXPECT_EQ(errors.lines(), (std::vector<std::string>{"error Internal error: disk \"on fire\"",
                                                        "error Internal error: plain failure"}));
}

// A handler that holds its answer until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    void wait_entered() {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered; }));
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

std::shared_ptr<http::Application> app_with_gate(Gate& gate) {
    const auto nothing = [](http::Request&) { return http::Response::empty(404); };
    http::Router router({nothing, http::kPublic}, {nothing, http::kPublic});
    router.add("GET", "/slow", [&gate](http::Request&) {
        std::unique_lock lock(gate.mutex);
        gate.entered = true;
        gate.changed.notify_all();
        gate.changed.wait_for(lock, 10s, [&] { return gate.released; });
        return http::Response::text(200, "finished");
    });
    return std::make_shared<http::Application>(std::move(router));
}

TEST(Server, GracefulStopFinishesRequestsInFlightAndClosesIdleConnections) {
    Gate gate;
    test::TestServer server(app_with_gate(gate));
    test::HttpClient idle(server.port());
    auto slow = std::async(std::launch::async, [&] { return test::http_call(server.port(), {.target = "/slow"}); });
    gate.wait_entered();

    server.server().stop(http::StopMode::kGraceful);
    EXPECT_TRUE(idle.closed_by_server());
    gate.release();
    EXPECT_EQ(slow.get().body, "finished");
    EXPECT_TRUE(server.wait_stopped(10s));
}

TEST(Server, ImmediateStopDoesNotWait) {
    Gate gate;
    test::TestServer server(app_with_gate(gate));
    test::HttpClient client(server.port());
    client.write_raw("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    gate.wait_entered();
    server.server().stop(http::StopMode::kImmediate);
    // The pool's running handler is let go so the pool can be joined.
    gate.release();
    EXPECT_TRUE(server.wait_stopped(10s));
}

// The watchdog's beat: once on each I/O loop and once through the blocking pool, so a pool that
// no longer turns stops the keep-alive as a stuck loop does.
TEST(Server, ABeatRunsOnEveryLoopAndOnThePool) {
    Gate gate;
    test::TestServer server(app_with_gate(gate));
    std::mutex mutex;
    std::multiset<std::string> threads;
    const auto posted = server.server().post_beat([&] {
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        const std::lock_guard lock(mutex);
        threads.insert(name);
    });
    EXPECT_GE(posted, 2u);
    EXPECT_TRUE(test::eventually([&] {
        const std::lock_guard lock(mutex);
        return threads.size() == posted;
    }));
    EXPECT_EQ(threads.count("http-pool"), 1u);
    EXPECT_EQ(threads.count("http-io"), posted - 1);
}

TEST(Server, BindingRules) {
    const auto nothing = [](http::Request&) { return http::Response(404); };
    auto app = std::make_shared<http::Application>(http::Router({nothing, http::kPublic}, {nothing, http::kPublic}));
    http::Server first(app);
    ASSERT_TRUE(first.bind("127.0.0.1", 0));
    http::Server second(app);
    const auto taken = second.bind("127.0.0.1", first.ports().at(0));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Address already in use");

    http::Server unresolvable(app);
    EXPECT_FALSE(unresolvable.bind("no-such-host.invalid", 0));
}

}  // namespace
}  // namespace brix
