// The route table's declared access against what each route answers: every administrator's
// route refuses a readonly session, every non-public route refuses a caller without a session,
// and every public route answers one. Walks the router's own table, so a new route is covered.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/app_fixture.hpp"
#include "support/route_paths.hpp"

namespace brix {
namespace {

// Bodies that read as each route's input; a configuration's PUT takes what its GET shows, and
// any other route an empty object.
const std::map<std::string, std::string, std::less<>> kBodies = {
    {"POST /api/auth/users", R"({"username":"someone","password":"Some-Pass1","role":"readonly"})"},
    {"POST /api/camera/rtsp-probe", R"({"url":"rtsp://127.0.0.1:1/stream"})"},
    {"POST /api/camera/sensor-overlay", R"({"sensor":"imx477"})"},
    {"POST /api/telemetry/home", R"({"lat":47.0,"lon":8.0})"},
    {"PUT /api/network/shape",
     R"({"rate_kbps":0,"latency_ms":0,"jitter_ms":0,"loss_pct":0,"dst_host":"","dst_port":0,"duration_secs":60})"},
    {"PUT /api/telemetry/flights/{start_ts}/note", R"({"note":"n"})"},
    {"POST /api/telemetry/endpoints", R"({"name":"gcs","host":"127.0.0.1","port":14550,"protocol":"udp"})"},
    {"POST /api/telemetry/endpoints/probe", R"({"host":"127.0.0.1","port":14550,"protocol":"udp"})"},
    {"PATCH /api/telemetry/endpoints/{id}/enabled", R"({"enabled":true})"},
    {"POST /api/backup/restore", R"({"filename":"zub-backup.db"})"},
    {"POST /api/network/wifi/connect", R"({"ssid":"field","password":"password1"})"},
    {"POST /api/network/wifi/radio", R"({"enabled":true})"},
    {"POST /api/system/ssh-keys", R"({"key":"ssh-ed25519 AAAA"})"},
};

test::HttpCall call_for(const test::AppFixture& app, const http::RouteEntry& route) {
    const std::string method(route.method);
    const std::string target = test::concrete_path(route.pattern);
    if (method == "GET" || method == "HEAD") return {.method = method, .target = target};
    if (const auto body = kBodies.find(method + " " + std::string(route.pattern)); body != kBodies.end())
        return test::json_call(method, target, body->second);
    if (method == "PUT") {
        const auto shown = app.call_as(test::admin_claims(), {.target = target});
        if (shown.status == 200) return test::json_call(method, target, shown.body);
    }
    return test::json_call(method, target, "{}");
}

TEST(RouteTable, EveryAdministratorsRouteRefusesAReadonlySession) {
    test::AppFixture app;
    const auto readonly = test::readonly_claims(app);
    std::size_t admin_routes = 0;
    // A second application over the same services holds the table as built, without the
    // fixture's test routes.
    const auto built = build_app(app.services());
    for (const auto& route : built->router().table()) {
        if (route.access.level != http::RouteAccess::Level::kAdmin) continue;
        ++admin_routes;
        const auto reply = app.call_as(readonly, call_for(app, route));
        EXPECT_EQ(reply.status, 403) << route.method << " " << route.pattern << ": " << reply.body;
        EXPECT_EQ(reply.body, R"({"error":"Admin access required"})") << route.method << " " << route.pattern;
    }
    EXPECT_GT(admin_routes, 0u);
}

TEST(RouteTable, EveryRouteButThePublicOnesRefusesACallerWithoutASession) {
    test::AppFixture app;
    const auto built = build_app(app.services());
    for (const auto& route : built->router().table()) {
        const auto reply = app.call(call_for(app, route));
        const auto where = std::string(route.method) + " " + std::string(route.pattern) + ": " + reply.body;
        if (route.access.level == http::RouteAccess::Level::kPublic) {
            EXPECT_NE(reply.status, 401) << where;
            EXPECT_NE(reply.status, 403) << where;
        } else {
            EXPECT_EQ(reply.status, 401) << where;
        }
    }
}

}  // namespace
}  // namespace brix
