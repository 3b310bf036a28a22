/*
 * Exercises the link simulator routes from the request body through the zub-netshape helper to the
 * record of what is in force. An apply that passes its checks runs the helper and then stores a
 * record with its expiry; reading derives the answer from that record and the clock; a clear or a
 * due tick runs the helper again and drops the record. Time stands still until a test advances the
 * manual clock, and the tests run the expiry by calling tick themselves. Changes are limited per
 * client address, which is why tests with many requests use many addresses.
 */
#include "api/network/net_shape.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/network_api_fixture.hpp"

namespace brix::api {
namespace {

using Args = std::vector<std::string>;
using test::NetworkApiFixture;

// Holds every member the reader requires, each within its range, so that a test which changes one
// member knows which check has to answer.
boost::json::object valid_body() {
    return {{"rate_kbps", 512},       {"latency_ms", 100}, {"jitter_ms", 10},    {"loss_pct", 2},
            {"dst_host", "10.0.0.1"}, {"dst_port", 5600},  {"duration_secs", 60}};
}

class ShapeRoutes : public testing::Test {
protected:
    // The limit is how long a helper may run before it is killed; a derived fixture can pass a
    // shorter one.
    explicit ShapeRoutes(std::chrono::seconds limit = network::kHelperTimeLimit) : net_(limit) {}

    // Makes the simulator supported, which takes both the helper and tc. An empty tc file is
    // enough, since just its presence counts. Tests call this themselves because some need a host
    // without it.
    void support() {
        net_.install("zub-netshape");
        net_.sysroot().write("usr/sbin/tc", "");
    }
    http::Response put(const boost::json::object& body, std::string peer = "192.168.1.20",
                       std::optional<auth::Claims> claims = NetworkApiFixture::admin()) {
        return put_text(boost::json::serialize(body), std::move(peer), std::move(claims));
    }
    // Sends text as it stands. The peer is the client address that the rate limit counts by and
    // that the audit row names.
    http::Response put_text(const std::string& body, std::string peer = "192.168.1.20",
                            std::optional<auth::Claims> claims = NetworkApiFixture::admin()) {
        return net_.call(apply_net_shape, {.method = "PUT", .claims = claims, .json_body = body, .peer = peer});
    }
    http::Response get(std::optional<auth::Claims> claims = NetworkApiFixture::admin()) {
        return net_.call(get_net_shape, {.claims = claims});
    }
    http::Response remove(std::string peer = "192.168.1.20",
                          std::optional<auth::Claims> claims = NetworkApiFixture::admin()) {
        return net_.call(clear_net_shape, {.method = "DELETE", .claims = claims, .peer = peer});
    }
    // Gives the helper's own arguments, such as {"clear"}. The full command with -n and the
    // helper's path is found under calls("sudo").
    std::vector<Args> helper_calls() const { return net_.fakes().calls("zub-netshape"); }
    std::uint64_t now() { return unix_seconds(net_.clock().system_now()); }

    NetworkApiFixture net_;
};

// The order is rate, latency, jitter, loss, port, duration and last the host; most refused cases
// carry a second fault further down the order to show it. Both ends of each upper-bounded range
// that the cases try are accepted, and the next value outside is refused.
TEST_F(ShapeRoutes, ValuesAreCheckedInOrderAndTheHostOnlyForItsAlphabet) {
    support();
    const std::string rate = "rate_kbps must be in [32, 100000]";
    const std::string latency = "latency_ms must be in [0, 5000]";
    const std::string jitter = "jitter_ms must be in [0, 1000]";
    const std::string loss = "loss_pct must be in [0, 50]";
    const std::string port = "dst_port must be 1..=65535";
    const std::string duration = "duration_secs must be in [30, 3600]";
    const std::string host = "dst_host must be an IPv4 dotted-quad";
    struct Case {
        boost::json::object changes;
        std::string error;  // "" when the helper applies it
    };
    const Case cases[] = {
        {{{"rate_kbps", 31}}, rate},
        {{{"rate_kbps", 100001}, {"latency_ms", 9999}}, rate},
        {{{"rate_kbps", 32}}, ""},
        {{{"rate_kbps", 100000}}, ""},
        {{{"latency_ms", 5001}, {"jitter_ms", 9999}}, latency},
        {{{"latency_ms", 5000}}, ""},
        {{{"jitter_ms", 1001}, {"loss_pct", 99}}, jitter},
        {{{"jitter_ms", 1000}}, ""},
        {{{"loss_pct", 51}, {"dst_port", 0}}, loss},
        {{{"loss_pct", 50}}, ""},
        {{{"dst_port", 0}, {"dst_host", "bad"}}, port},
        {{{"dst_port", 1}}, ""},
        {{{"dst_port", 65535}}, ""},
        {{{"duration_secs", 29}, {"dst_host", "bad"}}, duration},
        {{{"duration_secs", 3601}}, duration},
        {{{"duration_secs", 30}}, ""},
        {{{"duration_secs", 3600}}, ""},
        {{{"dst_host", "10.0.0.1a"}}, host},
        {{{"dst_host", "gcs.example"}}, host},
        {{{"dst_host", "::1"}}, host},
        {{{"dst_host", "1234567890.12345"}}, host},
        {{{"dst_host", ""}}, ""},
        {{{"dst_host", "999.999.999.999"}}, ""},
    };
    // A new address for each case: the 23 requests from a single one would run into the limit
    // after the fifth.
    int peer = 0;
    for (const auto& c : cases) {
        auto body = valid_body();
        for (const auto& member : c.changes) body[member.key()] = member.value();
        SCOPED_TRACE(boost::json::serialize(body));
        // The recorded calls add up over the loop, so a refused case is checked by an unchanged
        // count.
        const auto calls_before = helper_calls().size();
        const auto answer = put(body, "10.1.0." + std::to_string(++peer));
        if (!c.error.empty()) {
            EXPECT_EQ(answer.status(), 400);
            EXPECT_EQ(test::error_of(answer), c.error);
            EXPECT_EQ(helper_calls().size(), calls_before);
            continue;
        }
        EXPECT_EQ(answer.status(), 200);
        const auto& b = body;
        // Turns a number into the text the helper gets, 512 into "512". The host is read with
        // as_string instead, because serializing it would add quotes.
        const auto text = [&](std::string_view key) { return boost::json::serialize(b.at(key)); };
        EXPECT_EQ(
            net_.fakes().calls("sudo").back(),
            (Args{"-n", net_.helper_path("zub-netshape"), "apply", text("rate_kbps"), text("latency_ms"),
                  text("jitter_ms"), text("loss_pct"), std::string(b.at("dst_host").as_string()), text("dst_port")}));
    }
}

// 65536, -1 and 1.5 do not fit the members' types and fail in the reader, whereas a port of 0 fits
// and gets the range text. Unlike the network configuration route, this one refuses unknown
// members. The caller is read-only, so the 400 also shows that the reader comes before the role
// check.
TEST_F(ShapeRoutes, TheBodyReaderRefusesBadMembers) {
    support();
    std::vector<std::string> bodies;
    for (const auto& [key, value] : std::vector<std::pair<std::string, boost::json::value>>{
             {"dst_port", 65536}, {"rate_kbps", -1}, {"loss_pct", 1.5}, {"extra", 1}}) {
        auto body = valid_body();
        body[key] = value;
        bodies.push_back(boost::json::serialize(body));
    }
    auto missing = valid_body();
    missing.erase("duration_secs");
    bodies.push_back(boost::json::serialize(missing));
    int peer = 0;
    for (const auto& body : bodies) {
        const auto answer = put_text(body, "10.2.0." + std::to_string(++peer), NetworkApiFixture::readonly());
        EXPECT_EQ(answer.status(), 400) << body;
        EXPECT_TRUE(test::error_of(answer).starts_with("Json deserialize error: ")) << test::body_of(answer);
    }
}

TEST_F(ShapeRoutes, WithoutHelperAndTrafficControlTheSimulatorIsUnsupported) {
    const std::string unsupported =
        "link simulator not supported on this host \u2014 install the vantor image that bundles "
        "/usr/local/sbin/zub-netshape or reinstall iproute2";
    // The rate is out of range on purpose of the check below: getting the "not supported" text
    // shows that support is tested before the values.
    auto out_of_range = valid_body();
    out_of_range["rate_kbps"] = 1;
    const auto check = [&](std::string_view peer) {
        const auto answer = put(out_of_range, std::string(peer));
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(test::error_of(answer), unsupported);
        EXPECT_EQ(test::body_of(get()), R"({"active":false,"supported":false})");
    };
    check("10.3.0.1");  // neither
    net_.sysroot().write("sbin/tc", "");
    check("10.3.0.2");  // tc alone
    // Takes tc away again so that the next check sees the helper without it.
    std::filesystem::remove(net_.sysroot() / "sbin/tc");
    net_.install("zub-netshape");
    check("10.3.0.3");  // the helper alone
    // Support is looked up at each request, so the same fixture answers true as soon as both files
    // are there.
    net_.sysroot().write("sbin/tc", "");
    EXPECT_EQ(test::body_of(get()), R"({"active":false,"supported":true})");
}

TEST_F(ShapeRoutes, AnApplyIsRecordedAnsweredLoggedAndAudited) {
    support();
    const auto applied_at = now();
    auto answer = put(valid_body());
    EXPECT_EQ(answer.status(), 200);
    // Builds the body as text, with its members in the order the route writes them. A read adds
    // "supported", which the answer to an apply leaves out.
    const auto expected = [&](std::uint64_t remaining, bool with_supported) {
        boost::json::object o{{"active", true},
                              {"applied_at_unix", applied_at},
                              {"dst_host", "10.0.0.1"},
                              {"dst_port", 5600},
                              {"expires_at_unix", applied_at + 60},
                              {"jitter_ms", 10},
                              {"latency_ms", 100},
                              {"loss_pct", 2},
                              {"rate_kbps", 512},
                              {"remaining_secs", remaining}};
        if (with_supported) o["supported"] = true;
        return boost::json::serialize(o);
    };
    EXPECT_EQ(test::body_of(answer), expected(60, false));
    net_.clock().advance(std::chrono::seconds(15));
    // 15 of the 60 seconds have passed, so 45 remain, while the applied and expiry times stay as
    // they were.
    EXPECT_EQ(test::body_of(get()), expected(45, true));
    EXPECT_EQ(net_.api().app_log_lines("netshape"),
              std::vector<std::string>{
                  "info apply 10.0.0.1:5600 rate=512kbps latency=100ms\u00b110ms loss=2% duration=60s by admin"});
    EXPECT_EQ(net_.api().audit_rows(),
              (std::vector<test::AuditRow>{
                  {"admin", "network.shape.apply", "10.0.0.1:5600 512kbps/100ms/2%", "192.168.1.20"}}));
    // From its expiry second on it is not in force, even before the expiry worker has cleared it.
    net_.clock().advance(std::chrono::seconds(45));
    EXPECT_EQ(test::body_of(get()), R"({"active":false,"supported":true})");
}

// A clear runs the helper even when nothing is recorded, but log and audit get a line just when
// there was a record to drop.
TEST_F(ShapeRoutes, ClearingRunsTheHelperAndRecordsOnlyARealClear) {
    support();
    EXPECT_EQ(test::body_of(remove()), R"({"active":false})");
    EXPECT_EQ(helper_calls(), std::vector<Args>{{"clear"}});
    EXPECT_TRUE(net_.api().app_log_lines("netshape").empty());
    EXPECT_TRUE(net_.api().audit_rows().empty());

    put(valid_body());
    EXPECT_EQ(test::body_of(remove()), R"({"active":false})");
    EXPECT_FALSE(net_.net_shape().applied());
    EXPECT_EQ(net_.api().app_log_lines("netshape").back(), "info clear by admin");
    EXPECT_EQ(net_.api().audit_rows().back(),
              (test::AuditRow{"admin", "network.shape.clear", std::nullopt, "192.168.1.20"}));
}

TEST_F(ShapeRoutes, AFailedApplyOrClearKeepsTheRecord) {
    support();
    put(valid_body());
    // A copy taken before the failures, to compare the surviving record with.
    const auto first = net_.net_shape().applied();
    test::LogCapture errors("brix_server::error");
    net_.fakes().set_stdout("zub-netshape", "bad ");
    net_.fakes().set_stderr("zub-netshape", "device\n");
    net_.fakes().set_exit_for("zub-netshape", "apply", 1);
    auto changed = valid_body();
    changed["rate_kbps"] = 64;
    auto answer = put(changed);
    EXPECT_EQ(answer.status(), 500);
    EXPECT_EQ(test::error_of(answer), "Internal server error");
    // The text joins both output streams and drops the line end: "bad " and "device\n" give "bad
    // device".
    EXPECT_EQ(errors.messages().back(), "Internal error: zub-netshape apply failed: bad device");

    net_.fakes().set_exit_for("zub-netshape", "clear", 1);
    EXPECT_EQ(remove().status(), 500);
    // The text for a failed clear carries no helper output, although the output set above is still
    // in place.
    EXPECT_EQ(errors.messages().back(), "Internal error: zub-netshape clear failed");
    ASSERT_TRUE(net_.net_shape().applied());
    // Still 512 and not 64: the record is replaced after the helper has succeeded. Keeping it
    // after a failed clear leaves the expiry something to act on.
    EXPECT_EQ(net_.net_shape().applied()->rate_kbps, first->rate_kbps);
    EXPECT_EQ(test::json_of(get()).at("active"), true);
}

// Five changes are allowed per client while the clock stands still, and applies and clears count
// together.
TEST_F(ShapeRoutes, ApplyAndClearShareOneLimitPerClient) {
    support();
    auto invalid = valid_body();
    invalid["rate_kbps"] = 1;
    EXPECT_EQ(put(invalid).status(), 400);  // counted although refused
    EXPECT_EQ(put(valid_body()).status(), 200);
    EXPECT_EQ(remove().status(), 200);
    EXPECT_EQ(put(valid_body()).status(), 200);
    EXPECT_EQ(remove().status(), 200);
    // Both requests run before the loop starts, so they are the sixth and the seventh from this
    // address.
    for (const auto& sixth : {put(valid_body()), remove()}) {
        EXPECT_EQ(sixth.status(), 403);
        EXPECT_EQ(test::error_of(sixth), "netshape apply rate-limited \u2014 slow down");
    }
    EXPECT_EQ(put(valid_body(), "192.168.1.21").status(), 200);  // another client has its own count
    EXPECT_EQ(get().status(), 200);                              // reading is not limited
    for (const auto& claims : {NetworkApiFixture::readonly(), test::trusted_viewer_claims()}) {
        EXPECT_EQ(get(claims).status(), 403);
        EXPECT_EQ(put(valid_body(), "10.9.9.9", claims).status(), 403);
        EXPECT_EQ(remove("10.9.9.9", claims).status(), 403);
    }
}

// The first impairment, set at 0 s, would end at 60 s; the second, set at 10 s, replaces it and
// ends at 130 s. The tick at 60 s must therefore leave the link alone, the one at 129 s as well,
// and the one at 130 s clears.
TEST_F(ShapeRoutes, TheExpiryClearsOnlyTheImpairmentThatIsStillRecorded) {
    support();
    auto first = valid_body();
    first["duration_secs"] = 60;
    put(first);
    net_.clock().advance(std::chrono::seconds(10));
    auto second = valid_body();
    second["duration_secs"] = 120;
    put(second);

    auto& state = net_.net_shape();
    net_.clock().advance(std::chrono::seconds(50));  // the first one's time
    state.tick(net_.clock().steady_now());
    EXPECT_EQ(helper_calls().size(), 2u);  // the two applies, no clear
    EXPECT_TRUE(state.applied());

    net_.clock().advance(std::chrono::seconds(69));
    state.tick(net_.clock().steady_now());
    EXPECT_TRUE(state.applied());
    net_.clock().advance(std::chrono::seconds(1));
    state.tick(net_.clock().steady_now());
    EXPECT_EQ(helper_calls().back(), Args{"clear"});
    EXPECT_FALSE(state.applied());
    // A further tick finds no record and runs nothing, so the count stays at two applies and one
    // clear.
    state.tick(net_.clock().steady_now());
    EXPECT_EQ(helper_calls().size(), 3u);
}

// Applies, clears and the expiry run one at a time, each helper run with the record it leaves:
// a clear that ran between an apply's helper and its record would leave the impairment in force
// with nothing recorded to end it. The helper stand-in fails when it finds another run under way
// and writes what it did last.
TEST_F(ShapeRoutes, ChangesRunOneAtATimeAndTheRecordFollowsTheLastOne) {
    net_.sysroot().write("usr/sbin/tc", "");
    // mkdir either creates the directory or fails, in one step, so it serves as the lock that
    // reveals a second run. The sleep keeps each run open long enough for an overlap to show.
    const auto helper =
        net_.sysroot().write("usr/local/sbin/zub-netshape",
                             "#!/bin/sh\n"
                             "mkdir \"$0.busy\" 2>/dev/null || { echo overlap >> \"$0.overlaps\"; exit 1; }\n"
                             "sleep 0.2\n"
                             "echo \"$1\" > \"$0.last\"\n"
                             "rmdir \"$0.busy\"\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    auto first = valid_body();
    // Due after 30 seconds, and the clock is moved by just that before the threads start, so the
    // tick has an expired record to compete for.
    first["duration_secs"] = 30;
    ASSERT_EQ(put(first).status(), 200);
    net_.clock().advance(std::chrono::seconds(30));

    std::vector<std::thread> changes;
    for (int i = 0; i < 3; ++i) {
        // Each pair of threads has its own address, which keeps it at two changes, below the
        // limit.
        const auto peer = "192.168.1." + std::to_string(30 + i);
        // The address is captured by copy because it ends with the loop round, while the thread
        // goes on.
        changes.emplace_back([&, peer] { EXPECT_EQ(put(valid_body(), peer).status(), 200); });
        changes.emplace_back([&, peer] { EXPECT_EQ(remove(peer).status(), 200); });
    }
    changes.emplace_back([&] { net_.net_shape().tick(net_.clock().steady_now()); });
    for (auto& change : changes) change.join();

    EXPECT_FALSE(std::filesystem::exists(helper.string() + ".overlaps"));
    const auto last = test::read_file(helper.string() + ".last");
    // The threads may finish in any order, so either outcome is right as long as both sides agree:
    // a record exists exactly when the last helper run was an apply.
    EXPECT_EQ(net_.net_shape().applied().has_value(), last == "apply\n") << last;
}

// Differs from a failed clear by request, which keeps the record: here the failure is logged as a
// warning and the record goes, so later ticks have nothing left to clear.
TEST_F(ShapeRoutes, AFailedExpiryClearIsLoggedAndForgetsTheRecord) {
    support();
    put(valid_body());
    net_.fakes().set_exit_for("zub-netshape", "clear", 1);
    test::LogCapture log("brix_server::services::netshape");
    net_.clock().advance(std::chrono::seconds(60));
    net_.net_shape().tick(net_.clock().steady_now());
    EXPECT_FALSE(net_.net_shape().applied());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning netshape: clear failed: zub-netshape clear failed"});
}

// Run at start, when nothing is recorded yet, to remove what an earlier process may have left on
// the link. It asks for support first, so a host without the helper starts no process.
TEST_F(ShapeRoutes, TheStartUpClearRunsOnlyWhereTheSimulatorIsSupported) {
    net_.net_shape().clear_left_over();
    EXPECT_TRUE(net_.fakes().calls("sudo").empty());
    support();
    net_.net_shape().clear_left_over();
    EXPECT_EQ(net_.fakes().calls("sudo"), (std::vector<Args>{{"-n", net_.helper_path("zub-netshape"), "clear"}}));
}

class HangingShapeHelper : public ShapeRoutes {
protected:
    HangingShapeHelper() : ShapeRoutes(std::chrono::seconds(5)) {}
};

TEST_F(HangingShapeHelper, IsKilledAtTheLimitWhileOtherRequestsAnswer) {
    support();
    net_.fakes().set_sleep("zub-netshape", 60);
    test::LogCapture errors("brix_server::error");
    std::atomic<bool> done{false};
    // A plain int is enough: the thread writes it, and it is read after join.
    int status = 0;
    std::thread apply([&] {
        status = put(valid_body()).status();
        done = true;
    });
    // Waits until the helper has really started; otherwise the read below might be answered before
    // the apply is under way.
    ASSERT_TRUE(test::eventually([&] { return !helper_calls().empty(); }));
    EXPECT_EQ(get().status(), 200);
    // The read came back while the apply was still waiting, so reading does not queue behind a
    // running change.
    EXPECT_FALSE(done.load());
    apply.join();
    EXPECT_EQ(status, 500);
    EXPECT_EQ(errors.messages().back(), "Internal error: netshape exec: subprocess timeout");
    EXPECT_FALSE(net_.net_shape().applied());
}

}  // namespace
}  // namespace brix::api
