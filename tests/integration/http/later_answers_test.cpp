// Later answers over real sockets: requests that wait on one shared pass hold no thread, a
// client that leaves costs the others nothing, a failed pass answers each waiter with its error
// (and the layers' headers, and the access log's true status), a client that leaves gives its
// place back before its answer is made, and a completion that fires after the server began to
// stop is answered or, once the server is gone, dropped harmlessly.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/system/system_error.hpp>

#include "error/app_error.hpp"
#include "http/access_log.hpp"
#include "http/answer_errors.hpp"
#include "http/application.hpp"
#include "http/security_headers.hpp"
#include "platform/shared_pass.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/pass_gate.hpp"
#include "support/test_server.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

// The completion of the last request to /held, kept for the test to fire.
struct Held {
    std::mutex mutex;
    std::optional<http::Completion> completion;
    std::atomic<bool> work_ran{false};

    bool has() {
        std::lock_guard lock(mutex);
        return completion.has_value();
    }
    void fire() {
        std::optional<http::Completion> taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(completion);
            completion.reset();
        }
        std::move (*taken)([this] {
            work_ran = true;
            return http::Response::text(200, "late");
        });
    }
};

class LaterAnswers : public testing::Test {
protected:
    std::shared_ptr<http::Application> app() {
        const auto none = [](http::Request&) { return http::Response::empty(404); };
        http::Router router({none, http::kPublic}, {none, http::kPublic});
        router.add(
            "GET", "/pass",
            [this](http::Request&) {
                return http::Response::later([this](http::Completion done) {
                    pass_.join(
                        [this] { return gate_.task(); },
                        [done = std::move(done)](auto run) mutable {
                            std::move(done)([run] { return http::Response::text(200, std::to_string(run->get())); });
                        });
                });
            },
            http::kDefaultBodyLimit, http::kPublic);
        router.add(
            "GET", "/held",
            [this](http::Request&) {
                return http::Response::later([this](http::Completion done) {
                    std::lock_guard lock(held_.mutex);
                    held_.completion.emplace(std::move(done));
                });
            },
            http::kDefaultBodyLimit, http::kPublic);
        auto app = std::make_shared<http::Application>(std::move(router));
        app->use(http::SecurityHeaders(""));
        app->use(http::AccessLog{});
        app->use(http::answer_errors);
        return app;
    }

    // Calls on their own threads, each on a fresh connection.
    std::vector<std::future<test::HttpReply>> calls(std::uint16_t port, std::size_t count, const std::string& target) {
        std::vector<std::future<test::HttpReply>> replies;
        for (std::size_t i = 0; i < count; ++i)
            replies.push_back(
                std::async(std::launch::async, [port, target] { return test::http_call(port, {.target = target}); }));
        return replies;
    }

    test::PassGate gate_;
    Held held_;
    platform::SharedPass<int> pass_{"test-pass"};
};

// What a client sends before it leaves, once the test closes it, without reading the answer.
constexpr std::string_view kLeavingRequest = "GET /pass HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(LaterAnswers, WaitersShareOneRunHoldNoThreadAndOneThatLeftCostsTheOthersNothing) {
    test::TestServer server(app());
    // Far more waiters than the test server's four pool threads.
    auto replies = calls(server.port(), 24, "/pass");
    {
        test::HttpClient leaving(server.port());
        leaving.write_raw(kLeavingRequest);
        ASSERT_TRUE(test::eventually([&] { return pass_.waiters() == 25; })) << pass_.waiters();
    }
    // Meanwhile the pool is free for everything else.
    EXPECT_EQ(test::http_call(server.port(), {.target = "/missing"}).status, 404);

    gate_.open();
    for (auto& reply : replies) {
        const auto answer = reply.get();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "1");
    }
    // The next request starts a run of its own.
    auto next = calls(server.port(), 1, "/pass");
    ASSERT_TRUE(test::eventually([&] { return pass_.waiters() == 1; }));
    gate_.open();
    EXPECT_EQ(next.front().get().body, "2");
}

TEST_F(LaterAnswers, AFailedPassAnswersEachWaiterWithItsErrorThroughTheLayers) {
    test::LogCapture access(http::AccessLog::kTarget);
    test::TestServer server(app());
    auto replies = calls(server.port(), 4, "/pass");
    ASSERT_TRUE(test::eventually([&] { return pass_.waiters() == 4; }));
    gate_.open(/*failing=*/true);
    for (auto& reply : replies) {
        const auto answer = reply.get();
        EXPECT_EQ(answer.status, 503);
        EXPECT_EQ(answer.body, R"({"error":"helper failed"})");
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    }
    // The access log has the status that went out, not the placeholder's.
    EXPECT_TRUE(access.wait_for([](const std::string& line) { return line.find("\"/pass\" 503 ") != line.npos; }));
    EXPECT_EQ(access.count("\"/pass\" 200 "), 0u);

    auto next = calls(server.port(), 1, "/pass");
    ASSERT_TRUE(test::eventually([&] { return pass_.waiters() == 1; }));
    gate_.open();
    EXPECT_EQ(next.front().get().body, "2");
}

TEST_F(LaterAnswers, ClientsThatLeaveWhileTheirAnswersWaitGiveTheirPlacesBack) {
    test::TestServer server(app(), "127.0.0.1", {.total = 2});
    {
        test::HttpClient first(server.port());
        test::HttpClient second(server.port());
        first.write_raw(kLeavingRequest);
        second.write_raw(kLeavingRequest);
        ASSERT_TRUE(test::eventually([&] { return pass_.waiters() == 2; }));
    }
    // The run they wait on is still going; the places are free again.
    EXPECT_TRUE(test::eventually([&] {
        try {
            return test::http_call(server.port(), {.target = "/missing"}).status == 404;
        } catch (const std::exception&) {
            return false;  // refused before the request was written
        }
    }));
    // Their answers, made when the run ends, go nowhere.
    gate_.open();
    EXPECT_TRUE(test::eventually([&] { return pass_.waiters() == 0; }));
    EXPECT_EQ(test::http_call(server.port(), {.target = "/missing"}).status, 404);
}

TEST_F(LaterAnswers, ACompletionThatFiresDuringAGracefulStopIsAnswered) {
    test::TestServer server(app());
    auto reply = calls(server.port(), 1, "/held");
    ASSERT_TRUE(test::eventually([&] { return held_.has(); }));
    server.server().stop(http::StopMode::kGraceful);
    // The stop waits for the answer in flight.
    EXPECT_FALSE(server.wait_stopped(std::chrono::seconds(0)));
    held_.fire();
    const auto answer = reply.front().get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "late");
    EXPECT_TRUE(server.wait_stopped(std::chrono::seconds(10)));
}

TEST_F(LaterAnswers, ACompletionThatFiresAfterTheServerIsGoneReachesNothing) {
    auto reply = std::optional<std::future<test::HttpReply>>();
    {
        test::TestServer server(app());
        reply.emplace(std::move(calls(server.port(), 1, "/held").front()));
        ASSERT_TRUE(test::eventually([&] { return held_.has(); }));
        server.server().stop(http::StopMode::kImmediate);
        ASSERT_TRUE(server.wait_stopped(std::chrono::seconds(10)));
    }
    // The server and its threads are gone; the completion still fires, and nothing runs.
    held_.fire();
    EXPECT_FALSE(held_.work_ran);
    // The connection closed unanswered.
    EXPECT_THROW(reply->get(), boost::system::system_error);
}

}  // namespace
}  // namespace brix
