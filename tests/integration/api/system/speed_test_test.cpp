// The speed test over HTTP: fake ip, ping and host on PATH; real sh, head and curl against a
// stand-in speed-test service on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "api/system/speed_test.hpp"
#include "app.hpp"
#include "clock/rfc3339.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"
#include "support/speed_test_service.hpp"

namespace brix {
namespace {

using Args = std::vector<std::string>;

// Runs the speed test with scripted network tools and real curl transfers to a local service, then
// checks the report, the arguments of the tools and the limit on starts. The constants are ping
// outputs that the fake returns for a chosen target. Requests take two ways: over HTTP through the
// app, or straight into the handler when a test needs more runs at once than the server's pool
// allows. Five starts use up the allowance, so a test that makes several must stay within it or
// expect a refusal.
constexpr std::string_view kGatewayReplies =
    "PING 192.168.1.1 (192.168.1.1) 56(84) bytes of data.\n"
    "64 bytes from 192.168.1.1: icmp_seq=1 ttl=64 time=0.412 ms\n"
    "--- 192.168.1.1 ping statistics ---\n"
    "8 packets transmitted, 8 received, 0% packet loss, time 903ms\n"
    "rtt min/avg/max/mdev = 0.412/0.530/0.688/0.091 ms\n";
// There is no rtt line here, as when nothing answers, so the times in the report must be null
// while the loss is still read as 100.
constexpr std::string_view kNoReplies =
    "PING 1.1.1.1 (1.1.1.1) 56(84) bytes of data.\n--- 1.1.1.1 ping statistics ---\n"
    "8 packets transmitted, 0 received, 100% packet loss, time 1434ms\n";

// Members come back in the order of the text, so this also checks the order of the keys.
std::vector<std::string> keys_of(const boost::json::value& value) {
    std::vector<std::string> keys;
    for (const auto& member : value.as_object()) keys.emplace_back(member.key());
    return keys;
}

// The service and the fakes are declared before the app, so they outlive it when a test ends. The
// constructor body sets the environment after the app is built, and tests change it again later,
// so the route has to read these settings when a request comes in.
class SpeedTestRoute : public testing::Test {
protected:
    SpeedTestRoute() {
        // Proxies would take curl away from loopback.
        for (const auto* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            env_.unset(name);
        env_.set("no_proxy", "127.0.0.1");
        // The added slash makes the ordinary tests run with a base URL that ends in one; another
        // test below uses a base without it.
        env_.set("ZUB_SPEEDTEST_BASE_URL", service_.base_url() + "/");
        env_.set("ZUB_SPEEDTEST_DNS_HOST", "dns.example");
    }

    test::HttpReply run(const auth::Claims& claims = test::admin_claims()) const {
        return app_.call_as(claims, {.method = "POST", .target = "/api/system/speedtest"});
    }
    boost::json::value report() const {
        const auto reply = run();
        EXPECT_EQ(reply.status, 200) << reply.body;
        return boost::json::parse(reply.body);
    }
    // The route's handler called directly, so any number can run at once.
    http::Response run_handler() const {
        // The routes are built anew for each call. Tests that count starts over several calls
        // therefore rely on a count that outlives this object.
        const auto routes = system_routes(app_.services());
        return test::answer([&] {
            return api::run_speed_test(test::api_request({.method = "POST", .claims = test::admin_claims()}), routes);
        });
    }

    test::ScopedEnv env_;
    test::SpeedTestService service_;
    test::FakeHelpers fakes_{"ip", "ping", "host"};
    test::AppFixture app_;
};

TEST_F(SpeedTestRoute, ReportsEveryStepInByteOrder) {
    fakes_.set_stdout("ip", "default via 192.168.1.1 dev eth0 proto dhcp metric 100\ndefault via 10.0.0.1 dev wlan0\n");
    fakes_.set_stdout_for("ping", "192.168.1.1", kGatewayReplies);
    fakes_.set_stdout_for("ping", "1.1.1.1", kNoReplies);
    fakes_.set_exit_for("host", "dns.example", 1);
    fakes_.set_stderr_for("host", "dns.example", "Host dns.example not found: 3(NXDOMAIN)\n");

    const auto report = this->report();
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"dns", "download", "gateway", "gateway_ping", "generated_at",
                                                         "internet_ping", "upload"}));
    EXPECT_EQ(report.at("gateway"), "192.168.1.1");
    // Boost.JSON writes doubles with an exponent: the average 0.530 becomes 5.3E-1, and the mdev
    // of 0.091 is reported as the jitter, 9.1E-2.
    EXPECT_EQ(boost::json::serialize(report.at("gateway_ping")),
              R"({"jitter_ms":9.1E-2,"packet_loss_pct":0E0,"rtt_avg_ms":5.3E-1,"rtt_max_ms":6.88E-1,)"
              R"("rtt_min_ms":4.12E-1,"target":"192.168.1.1"})");
    EXPECT_EQ(boost::json::serialize(report.at("internet_ping")),
              R"({"jitter_ms":null,"packet_loss_pct":1E2,"rtt_avg_ms":null,"rtt_max_ms":null,"rtt_min_ms":null,)"
              R"("target":"1.1.1.1"})");
    EXPECT_TRUE(parse_rfc3339(report.at("generated_at").as_string()));
    // The offset must be spelled out as +00:00; a "Z" would be valid RFC 3339 as well but would
    // fail here.
    EXPECT_TRUE(report.at("generated_at").as_string().ends_with("+00:00"));

    const auto& dns = report.at("dns").as_array();
    // The lookups are, in order, the speed-test host, the configured name and a third one whose
    // name is not pinned, only that it is not empty.
    ASSERT_EQ(dns.size(), 3u);
    EXPECT_EQ(keys_of(dns[0]), (std::vector<std::string>{"elapsed_ms", "host", "resolved"}));
    EXPECT_EQ(dns[0].at("host"), "127.0.0.1");
    EXPECT_EQ(dns[0].at("resolved"), true);
    // The error key is present only when a lookup failed, and it takes its place in byte order
    // between elapsed_ms and host.
    EXPECT_EQ(keys_of(dns[1]), (std::vector<std::string>{"elapsed_ms", "error", "host", "resolved"}));
    // The tool's stderr is appended to its exit status without the trailing newline; the repeated
    // "exit" is part of the expected text.
    EXPECT_EQ(dns[1].at("error"), "host exit exit status: 1: Host dns.example not found: 3(NXDOMAIN)");
    EXPECT_EQ(dns[1].at("resolved"), false);
    EXPECT_EQ(dns[2].at("resolved"), true);
    EXPECT_FALSE(dns[2].at("host").as_string().empty());

    // The transfers moved exactly what was asked for, through real curl.
    EXPECT_EQ(service_.bytes_sent(), 8'000'000u);
    // The upload is 4 * 1024 * 1024 bytes, whereas the download above is a decimal 8,000,000.
    EXPECT_EQ(service_.bytes_received(), 4'194'304u);
    for (const auto* transfer : {"download", "upload"}) {
        SCOPED_TRACE(transfer);
        const auto& result = report.at(transfer);
        ASSERT_EQ(keys_of(result), (std::vector<std::string>{"bytes_per_sec", "mbps"})) << result;
        const double bytes_per_sec = result.at("bytes_per_sec").to_number<double>();
        EXPECT_GT(bytes_per_sec, 0);
        // Bytes become megabits, so 1,000,000 bytes per second would be 8 Mbps. The doubles are
        // compared exactly, which holds only while the route's arithmetic rounds as this does.
        EXPECT_EQ(result.at("mbps").to_number<double>(), bytes_per_sec * 8 / 1'000'000);
    }

    EXPECT_EQ(fakes_.calls("ip"), (std::vector<Args>{{"route", "show", "default"}}));
    // The gateway is pinged before the internet target. Eight packets 0.2 seconds apart take about
    // 1.4 seconds when replies come.
    EXPECT_EQ(fakes_.calls("ping"), (std::vector<Args>{{"-c", "8", "-W", "2", "-i", "0.2", "192.168.1.1"},
                                                       {"-c", "8", "-W", "2", "-i", "0.2", "1.1.1.1"}}));
    EXPECT_EQ(fakes_.calls("host").at(1), (Args{"-W", "2", "dns.example"}));
}

TEST_F(SpeedTestRoute, NoRoutedDefaultMeansNoGatewayPing) {
    // The three cases are no route at all, a default route without "via", and a "via" with no
    // address after it. Each makes one full run, which stays within the five allowed starts.
    for (const std::string routes : {"", "default dev ppp0 scope link\n", "default via\n"}) {
        SCOPED_TRACE(routes);
        fakes_.set_stdout("ip", routes);
        const auto report = this->report();
        EXPECT_EQ(report.at("gateway"), nullptr);
        // The raw string needs a delimiter of its own because the text holds a closing parenthesis
        // followed by a quote, which would end a plain one.
        EXPECT_EQ(boost::json::serialize(report.at("gateway_ping")),
                  R"j({"error":"no default gateway found (check network config)"})j");
        EXPECT_EQ(report.at("internet_ping").at("target"), "1.1.1.1");
    }
    EXPECT_EQ(fakes_.calls("ping").size(), 3u);  // only the internet target
}

TEST_F(SpeedTestRoute, AMissingPingIsReportedForBothTargets) {
    test::FakeHelpers without_ping{"ip", "host"};
    // The PATH is narrowed so that no real ping can be found either; sh, head and curl stay
    // because the transfers need them.
    without_ping.restrict_path({"sh", "head", "curl"});
    without_ping.set_stdout("ip", "default via 192.168.1.1 dev eth0\n");
    const auto report = this->report();
    EXPECT_EQ(boost::json::serialize(report.at("gateway_ping")),
              R"j({"error":"ping spawn: No such file or directory (os error 2)","target":"192.168.1.1"})j");
    EXPECT_EQ(boost::json::serialize(report.at("internet_ping")),
              R"j({"error":"ping spawn: No such file or directory (os error 2)","target":"1.1.1.1"})j");
    EXPECT_EQ(service_.bytes_received(), 4'194'304u);  // the other steps ran as usual
}

TEST_F(SpeedTestRoute, ABaseUrlReachesCurlAsOneArgumentAndRunsNothing) {
    test::TempDir scratch;
    const auto marker = scratch / "x";
    // Pasted into a single-quoted shell word, this quote would end the word, touch would create
    // the marker, and the # would turn the rest into a comment.
    const std::string base = "http://127.0.0.1:1/a'; touch " + marker.string() + " #";
    env_.set("ZUB_SPEEDTEST_BASE_URL", base);
    // This fake only records its arguments, so both transfers can be checked without a service
    // behind the URL.
    test::FakeHelpers curl{"curl"};
    const auto reply = run();
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto calls = curl.calls("curl");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].back(), base + "/__down?bytes=8000000");
    // The "@-" makes curl read the upload body from its standard input, so no data shows among the
    // arguments.
    EXPECT_EQ(calls[1], (Args{"-s", "-o", "/dev/null", "-w", "%{speed_upload}", "--max-time", "15", "-X", "POST",
                              "--data-binary", "@-", base + "/__up"}));
    // The arguments alone show what curl received; the absent marker shows that no shell ran the
    // text on the way.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SpeedTestRoute, AnUnreachableServiceGivesCurlsExitStatus) {
    env_.set("ZUB_SPEEDTEST_BASE_URL", test::kClosedSpeedTestUrl);
    const auto report = this->report();
    // Status 7 is curl's code for a failed connection. Nothing follows the last colon because -s
    // also silences curl's error message.
    EXPECT_EQ(boost::json::serialize(report.at("download")), R"({"error":"curl exit exit status: 7: "})");
    EXPECT_EQ(boost::json::serialize(report.at("upload")), R"({"error":"curl exit exit status: 7: "})");
}

// A finished test still counts: five back to back are served, the sixth within the minute is not.
TEST_F(SpeedTestRoute, EveryStartedTestCountsThoughItHasEnded) {
    // Nothing listens at this URL, so the transfers fail at once and the runs stay short; a failed
    // transfer still gives a 200 report.
    env_.set("ZUB_SPEEDTEST_BASE_URL", test::kClosedSpeedTestUrl);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(run().status, 200) << i;
    const auto sixth = run();
    EXPECT_EQ(sixth.status, 403);
    EXPECT_EQ(boost::json::parse(sixth.body).at("error"), "rate limited (1 per 30s)");
    EXPECT_EQ(fakes_.calls("ip").size(), 5u) << "the refused test ran nothing";
}

TEST_F(SpeedTestRoute, ASixthTestWhileFiveRunIsRefused) {
    env_.set("ZUB_SPEEDTEST_BASE_URL", test::kClosedSpeedTestUrl);
    fakes_.set_sleep("ping", 3);
    std::vector<std::future<http::Response>> running;
    // The handler is called directly because the test server runs only four handlers at once, so a
    // fifth test sent over HTTP would wait for a thread and not be running.
    for (int i = 0; i < 5; ++i) running.push_back(std::async(std::launch::async, [this] { return run_handler(); }));
    // No route is set for the fake ip, so each test pings only the internet target, and five calls
    // mean that all five have started.
    ASSERT_TRUE(test::eventually([&] { return fakes_.calls("ping").size() == 5; }));

    const auto refused = run_handler();
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(test::error_of(refused), "rate limited (1 per 30s)");
    EXPECT_FALSE(refused.headers().get("Retry-After"));
    for (auto& test : running) EXPECT_EQ(test.get().status(), 200);

    // The delay is removed once the five have ended, so the last call meets no running test and
    // can be refused only for the starts already counted.
    fakes_.set_sleep("ping", 0);
    EXPECT_EQ(run_handler().status(), 403) << "the five ended, but they still count";
}

// Started together, the tests cannot all pass the check before any of them is counted.
TEST_F(SpeedTestRoute, TestsStartedAtOnceGetFivePlacesBetweenThem) {
    env_.set("ZUB_SPEEDTEST_BASE_URL", test::kClosedSpeedTestUrl);
    fakes_.set_sleep("ping", 3);
    std::vector<std::future<http::Response>> started;
    for (int i = 0; i < 8; ++i) started.push_back(std::async(std::launch::async, [this] { return run_handler(); }));
    int served = 0;
    int refused = 0;
    for (auto& test : started) {
        const auto status = test.get().status();
        // A comparison adds 0 or 1. Five served and three refused make up all eight, so no other
        // status can have come back.
        served += status == 200;
        refused += status == 403;
    }
    EXPECT_EQ(served, 5);
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(run_handler().status(), 403);
}

TEST_F(SpeedTestRoute, HealthAnswersWhileATestRuns) {
    env_.set("ZUB_SPEEDTEST_BASE_URL", test::kClosedSpeedTestUrl);
    fakes_.set_sleep("ping", 3);
    auto running = std::async(std::launch::async, [this] { return run(); });
    // A recorded ping shows that the test is under way; health is asked only after that.
    ASSERT_TRUE(test::eventually([&] { return !fakes_.calls("ping").empty(); }));
    EXPECT_EQ(app_.get("/api/health").status, 200);
    // A wait of zero seconds only asks for the state. If the run had already ended, the health
    // reply would prove nothing about answering meanwhile.
    EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(running.get().status, 200);
}

TEST_F(SpeedTestRoute, OnlyAdministratorsMayRunIt) {
    env_.set("ZUB_SPEEDTEST_BASE_URL", test::kClosedSpeedTestUrl);
    // Six attempts are one more than the allowance, so had they counted, the administrator's run
    // below would be refused.
    for (int i = 0; i < 6; ++i) {
        const auto readonly = run(test::readonly_claims(app_));
        EXPECT_EQ(readonly.status, 403);
        // The rate limit answers 403 too, so only the text tells which check refused the call.
        EXPECT_EQ(boost::json::parse(readonly.body).at("error"), "Admin access required");
    }
    EXPECT_TRUE(fakes_.calls("ip").empty());
    EXPECT_EQ(run().status, 200);  // the refusals counted nothing against the address
    const auto anonymous = app_.call({.method = "POST", .target = "/api/system/speedtest"});
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, "Missing or invalid Authorization header");
}

}  // namespace
}  // namespace brix
