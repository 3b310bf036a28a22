#include "http/router.hpp"

#include <gtest/gtest.h>

namespace brix::http {
namespace {

Handler answer(std::string text) {
    return [text](Request& request) {
        std::string out = text;
        for (const auto& [name, value] : request.path_params) out += " " + name + "=" + value;
        return Response::text(200, out);
    };
}

std::string route(const Router& router, std::string method, std::string path) {
    Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    auto response = router(request);
    return std::get<std::string>(response.body());
}

TEST(Router, WholePathPatternsWithParameters) {
    Router router({answer("hls"), kPublic}, {answer("web"), kPublic});
    router.add("GET", "/api/items", answer("list"));
    router.add("DELETE", "/api/items/{id}", answer("delete"));
    router.add("PUT", "/api/flights/{start_ts}/note", answer("note"));
    router.add("POST", "/api/big", answer("big"), 1000000);

    struct Case {
        std::string method;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"GET", "/api/items", "list"},
        {"POST", "/api/items", "web"},
        {"GET", "/api/items/", "web"},
        {"DELETE", "/api/items/7", "delete id=7"},
        {"DELETE", "/api/items/", "web"},
        {"DELETE", "/api/items/7/x", "web"},
        {"PUT", "/api/flights/1700000000/note", "note start_ts=1700000000"},
        {"GET", "/%61pi/items", "web"},
        {"GET", "/hls", "hls"},
        {"GET", "/hls/a/b.ts", "hls"},
        {"GET", "/hlsx", "web"},
    };
    for (const auto& c : cases) EXPECT_EQ(route(router, c.method, c.path), c.expected) << c.method << " " << c.path;

    EXPECT_EQ(router.body_limit("POST", "/api/big"), 1000000u);
    EXPECT_EQ(router.body_limit("GET", "/api/big"), kDefaultBodyLimit);
}

TEST(Router, ARequestWithoutItsBodyYetIsToldToGoOnOnlyByARoute) {
    Router router({answer("hls"), kPublic}, {answer("web"), kPublic});
    bool ran = false;
    router.add("POST", "/api/items", [&](Request&) {
        ran = true;
        return Response::empty(201);
    });
    router.allow_only("/api/logo", {"GET"});
    const auto status = [&](std::string method, std::string path) {
        Request request;
        request.method = std::move(method);
        request.path = std::move(path);
        request.body_status = BodyStatus::kUnread;
        return router(request).status();
    };
    EXPECT_EQ(status("POST", "/api/items"), 100);
    EXPECT_FALSE(ran);
    // What answers without a handler answers at once.
    EXPECT_EQ(status("POST", "/api/logo"), 405);
    EXPECT_EQ(status("POST", "/index.html"), 200);
}

TEST(Router, AccessIsTheMatchingRoutesWhateverTheMethodElseTheFileServicesOrASession) {
    const auto hls = stream_access(StreamGrant::kHlsFiles);
    Router router({answer("hls"), hls}, {answer("web"), kPublic});
    router.add("POST", "/api/login", answer("login"), kDefaultBodyLimit, kPublic.exempt());
    router.add("GET", "/api/items/{id}", answer("item"), kDefaultBodyLimit, kSession);
    router.add("DELETE", "/api/items/{id}", answer("delete"), kDefaultBodyLimit, kAdmin);
    router.add("GET", "/api/items/{id}/stream", answer("stream"), kDefaultBodyLimit,
               stream_access(StreamGrant::kMavlinkSocket));

    struct Case {
        std::string_view path;
        RouteAccess access;
    };
    const Case cases[] = {
        {"/api/login", kPublic.exempt()},  // any method: the gate judges the path
        {"/api/login/", kSession},
        {"/api/items/7", kSession},
        {"/api/items/", kSession},
        {"/api/items/7/stream", stream_access(StreamGrant::kMavlinkSocket)},
        {"/api/%6cogin", kSession},
        {"/api/", kSession},
        {"/api", kPublic},
        {"/API/login", kPublic},
        {"/hls", hls},
        {"/hls/a.ts", hls},
        {"/hlsx", kPublic},
        {"/", kPublic},
    };
    for (const auto& c : cases) EXPECT_EQ(router.access(c.path), c.access) << c.path;

    // Routes of one pattern may differ in role, never in what the gate decides on.
    EXPECT_THROW(router.add("PUT", "/api/items/{id}", answer("put"), kDefaultBodyLimit, kPublic), std::logic_error);
    EXPECT_THROW(router.add("PUT", "/api/login", answer("put"), kDefaultBodyLimit, kPublic), std::logic_error);
}

}  // namespace
}  // namespace brix::http
