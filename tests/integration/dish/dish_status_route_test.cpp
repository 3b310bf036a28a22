// GET /api/network/starlink/status on the real application, against the fake dish (a gRPC server
// from the project's own device.proto), closed loopback ports and a listener that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "json/json_text.hpp"
#include "services/dish/dish_status_cache.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_dish.hpp"
#include "support/loopback_port.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test::FakeDish;
using test::LoopbackPort;
namespace dish_api = test::dish_api;

// Requests the status route of the application and checks the JSON document built from one or more
// fake dishes. A test scripts the dish, sets the endpoint list in the environment and then asks
// for the document, which comes either from a new poll or from the cache. A poll first asks for
// the status and then for the details, whose failures stay inside their own part of the document;
// if no endpoint gives a status, a separate unreachable document is returned. Because results are
// cached, tests that change a script between requests must ask for a refresh to see the change.
constexpr std::string_view kRoute = "/api/network/starlink/status";

// A dish whose every request kind answers a reply of its own kind.
void script_every_kind(FakeDish& dish) {
    // The values are picked to be recognizable in the document and to set off advisories: a drop
    // rate of 0.1, a 100 Mbps link and power-save mode all feed the recommendations checked later.
    dish_api::Response status;
    auto& reply = *status.mutable_dish_get_status();
    reply.set_disablement_code(1);
    reply.set_mobility_class(2);
    reply.set_pop_ping_drop_rate(0.1f);
    reply.set_eth_speed_mbps(100);
    reply.mutable_device_info()->set_id("ut-fake");
    status.set_api_version(28);
    dish.script(dish_api::Request::kGetStatus, {.reply = status});

    dish_api::Response location;
    // Like 20.5 in the history, 47.5 has an exact binary form, so the tests can compare for
    // equality after the trip through JSON.
    location.mutable_get_location()->mutable_lla()->set_lat(47.5);
    location.mutable_get_location()->set_source(4);
    dish.script(dish_api::Request::kGetLocation, {.reply = location});
    dish_api::Response context;
    context.mutable_dish_get_context()->set_cell_id(77);
    dish.script(dish_api::Request::kDishGetContext, {.reply = context});
    dish_api::Response history;
    // Two different samples show which one is taken as the latest: the document must report 20.5,
    // the one added last.
    for (const float p : {30.0f, 20.5f}) history.mutable_dish_get_history()->add_power_in(p);
    dish.script(dish_api::Request::kGetHistory, {.reply = history});
    dish_api::Response map;
    map.mutable_dish_get_obstruction_map()->set_num_rows(123);
    dish.script(dish_api::Request::kDishGetObstructionMap, {.reply = map});
    dish_api::Response config;
    config.mutable_dish_get_config()->mutable_dish_config()->set_power_save_mode(true);
    dish.script(dish_api::Request::kDishGetConfig, {.reply = config});
    dish_api::Response diagnostics;
    diagnostics.mutable_dish_get_diagnostics()->set_hardware_self_test(1);
    dish.script(dish_api::Request::kGetDiagnostics, {.reply = diagnostics});
}

// Fixture that runs the application with an endpoint list that can be replaced between requests.
// The application already exists when a test calls use(), so these tests rely on the list being
// read for a request and not once at startup.
class DishStatusRoute : public testing::Test {
protected:
    boost::json::value status(std::string_view query = {}) {
        auto target = std::string(kRoute);
        if (!query.empty()) target += "?" + std::string(query);
        // The status check is an EXPECT because ASSERT cannot be used in a function that returns a
        // value; the body is parsed even after a mismatch, and text that is not JSON throws.
        const auto reply = app_.call_as(test::admin_claims(), {.target = target});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return boost::json::parse(reply.body);
    }
    void use(const std::string& endpoints) { env_.set("ZUB_STARLINK_ENDPOINT", endpoints); }

    // Declared before app_, so it is constructed first and outlives the application.
    test::ScopedEnv env_;
    test::AppFixture app_;
};

TEST_F(DishStatusRoute, ReachableDocumentCarriesEverySection) {
    FakeDish dish;
    script_every_kind(dish);
    use(dish.endpoint());
    const auto doc = status();
    EXPECT_TRUE(doc.at("reachable").as_bool());
    EXPECT_EQ(doc.at("endpoint").as_string(), dish.endpoint());
    EXPECT_EQ(doc.at("device").at("id").as_string(), "ut-fake");
    EXPECT_EQ(doc.at("api_version").to_number<std::uint64_t>(), 28u);
    EXPECT_EQ(doc.at("location").at("lat").as_double(), 47.5);
    EXPECT_EQ(doc.at("location").at("source").as_string(), "GPS");
    EXPECT_TRUE(doc.at("location_error").is_null());
    EXPECT_EQ(doc.at("context").at("cell_id").to_number<std::uint64_t>(), 77u);
    EXPECT_EQ(doc.at("history").at("latest").at("power_in_w").as_double(), 20.5);
    EXPECT_EQ(doc.at("obstruction_map").at("num_rows").to_number<std::uint64_t>(), 123u);
    EXPECT_TRUE(doc.at("config").at("power_save_mode").as_bool());
    EXPECT_EQ(doc.at("diagnostics").at("hardware_self_test").as_string(), "PASSED");
    std::vector<std::string> codes;
    for (const auto& advisory : doc.at("recommendations").as_array())
        codes.emplace_back(advisory.at("code").as_string());
    // Comparing whole vectors fixes the order of the advisories as well as the set, so an
    // additional or missing code fails too.
    EXPECT_EQ(codes, (std::vector<std::string>{"starlink_packet_loss", "starlink_slow_ethernet", "starlink_power_save",
                                               "starlink_low_power"}));
    // The first request finds no entry and has to poll, hence not cached and age 0. A reachable
    // document lives 8 s, an unreachable one 30 s.
    EXPECT_FALSE(doc.at("cached").as_bool());
    EXPECT_EQ(doc.at("cache_age_secs").to_number<std::uint64_t>(), 0u);
    EXPECT_EQ(doc.at("cache_ttl_secs").to_number<std::uint64_t>(), 8u);
    EXPECT_FALSE(doc.at("cache_stale").as_bool());
    // These two members belong to the unreachable document only.
    EXPECT_FALSE(doc.as_object().contains("endpoints_tried"));
    EXPECT_FALSE(doc.as_object().contains("error"));
    // The members, those added after the status section included, stay in byte order.
    std::string previous;
    for (const auto& member : doc.as_object()) {
        // Boost.JSON keeps members in the order of the text, so this sees the order as sent. The
        // strict comparison would also catch a repeated key.
        EXPECT_LT(previous, std::string(member.key()));
        previous = member.key();
    }
    // Ids count the requests within one poll: the status takes 1, the location 2 and the
    // diagnostics, as the last of seven, 7.
    EXPECT_EQ(dish.last_request(dish_api::Request::kGetStatus)->id(), 1u);
    EXPECT_EQ(dish.last_request(dish_api::Request::kGetLocation)->id(), 2u);
    EXPECT_EQ(dish.last_request(dish_api::Request::kGetDiagnostics)->id(), 7u);
}

TEST_F(DishStatusRoute, ALateRequestFailsAloneWithinItsLimit) {
    FakeDish dish;
    script_every_kind(dish);
    // The reply has the right variant, so the delay is the only reason for the history to fail.
    dish_api::Response history;
    history.mutable_dish_get_history();
    dish.script(dish_api::Request::kGetHistory, {.reply = history, .delay = milliseconds(3000)});
    use(dish.endpoint());
    const auto started = steady_clock::now();
    const auto doc = status();
    // get_status answers at once; the details end at their 650 ms limit, not at the dish's 3 s.
    EXPECT_LT(steady_clock::now() - started, milliseconds(650 + 1000));
    EXPECT_EQ(json::to_text(doc.at("history")),
              R"({"available":false,"error":"dish_get_history: timed out after 650 ms"})");
    // The other details arrive in time and must not be dragged down by the late one, nor may the
    // dish count as unreachable.
    EXPECT_TRUE(doc.at("context").at("available").as_bool());
    EXPECT_TRUE(doc.at("diagnostics").at("available").as_bool());
    EXPECT_TRUE(doc.at("reachable").as_bool());
}

TEST_F(DishStatusRoute, LocationOutcomesAndSectionFailures) {
    FakeDish dish;
    script_every_kind(dish);
    use(dish.endpoint());
    // Each round changes the scripts, and without a refresh the document of the round before,
    // still within its 8 s, would be served.
    const auto refresh = [&] { return status("refresh=1"); };

    dish.script(dish_api::Request::kGetLocation, {.error = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "nope")});
    dish.script(dish_api::Request::kDishGetConfig, {.error = grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy")});
    auto doc = refresh();
    // A failed location leaves null in its place and puts the text, with the endpoint, into
    // location_error. A failed section such as config instead becomes an object with available
    // false and its own error.
    EXPECT_TRUE(doc.at("location").is_null());
    EXPECT_TRUE(doc.at("location_error")
                    .as_string()
                    .starts_with("get_location " + dish.endpoint() +
                                 R"(: status: Unimplemented, message: "nope", details: "")"))
        << doc.at("location_error");
    EXPECT_FALSE(doc.at("config").at("available").as_bool());
    EXPECT_TRUE(doc.at("config").at("error").as_string().starts_with(R"(dish_get_config: status: Unavailable, )"))
        << doc.at("config");

    // The right variant with nothing inside is an answer and not a failure: the location is null
    // without an error, and the config is available but not present.
    dish_api::Response no_position;
    no_position.mutable_get_location();
    dish.script(dish_api::Request::kGetLocation, {.reply = no_position});
    dish_api::Response no_config;
    no_config.mutable_dish_get_config();
    dish.script(dish_api::Request::kDishGetConfig, {.reply = no_config});
    doc = refresh();
    EXPECT_TRUE(doc.at("location").is_null());
    EXPECT_TRUE(doc.at("location_error").is_null());
    EXPECT_EQ(json::to_text(doc.at("config")), R"({"available":true,"present":false})");

    // One wrong variant is given to two kinds, because the location and the sections word this
    // failure differently.
    dish_api::Response other;
    other.mutable_dish_get_config();
    dish.script(dish_api::Request::kGetLocation, {.reply = other});
    dish.script(dish_api::Request::kDishGetContext, {.reply = other});
    // An empty script gives a response without any variant, which is told apart from a wrong one.
    dish.script(dish_api::Request::kGetDiagnostics, {});
    doc = refresh();
    EXPECT_EQ(doc.at("location_error").as_string(), "unexpected location response variant dish_get_config { }");
    EXPECT_EQ(json::to_text(doc.at("context")),
              R"({"available":false,"error":"dish_get_context: unexpected dish_get_config { }"})");
    EXPECT_EQ(json::to_text(doc.at("diagnostics")),
              R"({"available":false,"error":"dish_get_diagnostics: empty response"})");

    dish.script(dish_api::Request::kGetHistory, {.delay = milliseconds(2000)});
    dish.script(dish_api::Request::kGetLocation, {.delay = milliseconds(2000)});
    doc = refresh();
    // The location has the same 650 ms limit as the sections, but its text names the endpoint
    // where the history's names only the request.
    EXPECT_EQ(doc.at("location_error").as_string(), "get_location " + dish.endpoint() + ": timed out after 650 ms");
}

TEST_F(DishStatusRoute, TwoFailingEndpointsGiveTheUnreachableDocumentWithTheLastError) {
    // The two endpoints fail at different stages, one while connecting and one in get_status, so
    // the error text shows which of them it came from.
    const LoopbackPort first(LoopbackPort::Kind::kClosed);
    FakeDish second;  // answers nothing it is not scripted for: get_status fails
    const auto first_endpoint = "http://127.0.0.1:" + std::to_string(first.port());
    // The spaces around the comma and at both ends must not become part of the endpoints, as
    // endpoints_tried confirms below.
    use(" " + first_endpoint + " , " + second.endpoint() + " ");
    const auto started = steady_clock::now();
    const auto doc = status();
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_FALSE(doc.at("reachable").as_bool());
    // The document names the first endpoint of the list, although its error is that of the last
    // one tried.
    EXPECT_EQ(doc.at("endpoint").as_string(), first_endpoint);
    EXPECT_EQ(json::to_text(doc.at("endpoints_tried")),
              R"([")" + first_endpoint + R"(",")" + second.endpoint() + R"("])");
    EXPECT_TRUE(doc.at("error").as_string().starts_with("get_status " + second.endpoint() + ": status: Unimplemented"))
        << doc.at("error");
    EXPECT_EQ(json::to_text(doc.at("summary")),
              R"({"healthy":false,"state":"unreachable","subscription_inference":{"label":"unknown",)"
              R"("motion_allowed":null,"note":"Starlink terminal was not reachable from this Pi. The local dish )"
              R"(API cannot be queried."}})");
    EXPECT_EQ(json::to_text(doc.at("active_alerts")), "[]");
    EXPECT_EQ(json::to_text(doc.at("critical_alerts")), "[]");
    EXPECT_FALSE(doc.as_object().contains("recommendations"));
    EXPECT_EQ(doc.at("cache_ttl_secs").to_number<std::uint64_t>(), 30u);
}

TEST_F(DishStatusRoute, ASilentEndpointCostsTheWholeLimit) {
    const LoopbackPort silent(LoopbackPort::Kind::kListening);
    use("http://127.0.0.1:" + std::to_string(silent.port()));
    const auto started = steady_clock::now();
    const auto doc = status();
    // A peer that accepts and stays silent gives no early sign of failure, so the request lasts
    // the full 6000 ms. Only the lower bound is checked here, and the error is the overall limit's
    // text without an endpoint.
    EXPECT_GE(steady_clock::now() - started, milliseconds(6000));
    EXPECT_FALSE(doc.at("reachable").as_bool());
    EXPECT_EQ(doc.at("error").as_string(), "timed out after 6000 ms");
}

TEST_F(DishStatusRoute, TheCacheServesItsOwnEndpointListAndRefreshPollsAgain) {
    FakeDish dish;
    script_every_kind(dish);
    FakeDish other;
    script_every_kind(other);
    use(dish.endpoint());
    EXPECT_FALSE(status().at("cached").as_bool());
    // An unrelated query parameter neither bypasses the cache nor splits it; the dish's call count
    // staying at 1 shows that no second poll was made.
    auto doc = status("page=2");
    EXPECT_TRUE(doc.at("cached").as_bool());
    EXPECT_LE(doc.at("cache_age_secs").to_number<std::uint64_t>(), 8u);
    EXPECT_FALSE(doc.at("cache_stale").as_bool());
    EXPECT_EQ(dish.calls(dish_api::Request::kGetStatus), 1);

    // The refresh parameter is found behind another one, and true works as 1 does elsewhere.
    EXPECT_FALSE(status("page=2&refresh=true").at("cached").as_bool());
    EXPECT_EQ(dish.calls(dish_api::Request::kGetStatus), 2);
    // The value yes does not ask for a refresh, so the entry is served and the count stays at 2.
    EXPECT_TRUE(status("refresh=yes").at("cached").as_bool());
    EXPECT_EQ(dish.calls(dish_api::Request::kGetStatus), 2);

    // The stored entry is still young, but it belongs to another endpoint list and must not answer
    // for this one.
    use(other.endpoint());
    doc = status();
    EXPECT_FALSE(doc.at("cached").as_bool());
    EXPECT_EQ(doc.at("endpoint").as_string(), other.endpoint());
    EXPECT_EQ(other.calls(dish_api::Request::kGetStatus), 1);
    // The system alerts' view: the entry as stored, without waiting.
    const auto entry = app_.services().dish_status->try_read();
    ASSERT_TRUE(entry);
    // With a single endpoint the key of the entry is that endpoint's text.
    EXPECT_EQ(entry->endpoints_key, other.endpoint());
    EXPECT_FALSE(entry->status.at("cached").as_bool());
}

TEST_F(DishStatusRoute, RequestsDuringASlowPollAnswerFromTheCacheAndOtherRoutesStayQuick) {
    FakeDish dish;
    script_every_kind(dish);
    use(dish.endpoint());
    // Fills the cache first, so that readers have something to be served while the next poll is
    // running.
    ASSERT_TRUE(status().at("reachable").as_bool());

    dish_api::Response slow = [] {
        dish_api::Response r;
        r.mutable_dish_get_status()->set_disablement_code(1);
        return r;
    }();
    dish.script(dish_api::Request::kGetStatus, {.reply = slow, .delay = milliseconds(3000)});
    std::thread refresher([&] { status("refresh=1"); });
    // The first poll made one call, so a count of 2 means the refresh has reached the dish and is
    // now inside its 3 s delay. Starting the readers earlier could let them finish before the poll
    // began.
    ASSERT_TRUE(test::eventually([&] { return dish.calls(dish_api::Request::kGetStatus) == 2; }));

    const auto started = steady_clock::now();
    // Counted from many threads at once, so it has to be atomic; a reply that is not 200 or not
    // from the cache leaves the count below 20.
    std::atomic<int> cached{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 20; ++i)
        readers.emplace_back([&] {
            const auto reply = app_.call_as(test::admin_claims(), {.target = std::string(kRoute)});
            if (reply.status == 200 && boost::json::parse(reply.body).at("cached").as_bool()) ++cached;
        });
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(cached.load(), 20);
    EXPECT_EQ(app_.get("/api/variant").status, 200);
    // The poll in flight takes 3000 ms, so a reader or the other route waiting for it would break
    // the 2000 ms bound.
    EXPECT_LT(steady_clock::now() - started, milliseconds(2000));
    // Joined after the time check, because waiting for the slow poll would otherwise be measured
    // too.
    refresher.join();
}

TEST_F(DishStatusRoute, OnlyAdministrators) {
    // A request without a token is refused with 401, while a known user without the administrator
    // role gets 403 and a reason.
    EXPECT_EQ(app_.get(std::string(kRoute)).status, 401);
    const auto reply = app_.call_as(test::readonly_claims(app_), {.target = std::string(kRoute)});
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, R"({"error":"Admin access required"})");
}

}  // namespace
}  // namespace brix
