// The route table's declared access against what each route answers: every administrator's
// route refuses a readonly session, every non-public route refuses a caller without a session,
// and every public route answers one. Walks the router's own table, so a new route is covered.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/app_fixture.hpp"

namespace brix {
namespace {

// A value for each path parameter that the handlers take as well-formed, so the request reaches
// the role check rather than stopping at its input.
const std::map<std::string, std::string, std::less<>> kParameterValues = {
    {"{action}", "reboot"},        {"{filename}", "rec_20240101_000000.mkv"},
    {"{fingerprint}", "SHA256:x"}, {"{id}", "1"},
    {"{name}", "brix-server"},     {"{start_ts}", "1700000000"},
};

// Bodies that read as each route's input; others get an empty object.
const std::map<std::string, std::string, std::less<>> kBodies = {
    {"POST /api/auth/users", R"({"username":"someone","password":"Some-Pass1","role":"readonly"})"},
    {"POST /api/camera/rtsp-probe", R"({"url":"rtsp://127.0.0.1:1/stream"})"},
    {"PUT /api/telemetry/flights/{start_ts}/note", R"({"note":"n"})"},
    {"POST /api/telemetry/endpoints", R"({"name":"gcs","host":"127.0.0.1","port":14550,"protocol":"udp"})"},
    {"POST /api/telemetry/endpoints/probe", R"({"host":"127.0.0.1","port":14550,"protocol":"udp"})"},
    {"PATCH /api/telemetry/endpoints/{id}/enabled", R"({"enabled":true})"},
    {"POST /api/backup/restore", R"({"filename":"zub-backup.db"})"},
    {"POST /api/network/wifi/connect", R"({"ssid":"field","password":"password1"})"},
    {"POST /api/network/wifi/radio", R"({"enabled":true})"},
    {"POST /api/system/ssh-keys", R"({"key":"ssh-ed25519 AAAA"})"},
};

std::string concrete_path(std::string_view pattern) {
    std::string path;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const auto open = pattern.find('{', at);
        if (open == std::string_view::npos) {
            path += pattern.substr(at);
            break;
        }
        const auto close = pattern.find('}', open);
        path += pattern.substr(at, open - at);
        const auto value = kParameterValues.find(pattern.substr(open, close - open + 1));
        EXPECT_NE(value, kParameterValues.end()) << "no value for a parameter of " << pattern;
        if (value != kParameterValues.end()) path += value->second;
        at = close + 1;
    }
    return path;
}

test::HttpCall call_for(const http::RouteEntry& route) {
    const std::string method(route.method);
    const std::string target = concrete_path(route.pattern);
    if (method == "GET" || method == "HEAD") return {.method = method, .target = target};
    const auto body = kBodies.find(method + " " + std::string(route.pattern));
    return test::json_call(method, target, body == kBodies.end() ? "{}" : body->second);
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
        const auto reply = app.call_as(readonly, call_for(route));
        EXPECT_EQ(reply.status, 403) << route.method << " " << route.pattern << ": " << reply.body;
        EXPECT_EQ(reply.body, R"({"error":"Admin access required"})") << route.method << " " << route.pattern;
    }
    EXPECT_GT(admin_routes, 0u);
}

TEST(RouteTable, EveryRouteButThePublicOnesRefusesACallerWithoutASession) {
    test::AppFixture app;
    const auto built = build_app(app.services());
    for (const auto& route : built->router().table()) {
        const auto reply = app.call(call_for(route));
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
