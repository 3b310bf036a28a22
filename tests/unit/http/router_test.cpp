/*
 * Sets up routers whose handlers answer with a recognisable text, then checks which handler a
 * method and path reach. Requests are passed straight to the router, without any connection. The
 * same routes also decide the body limit and the access a request needs, which are asked for
 * without running a handler. Routes that would contradict an earlier one are refused when they are
 * added.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

namespace brix::http {
namespace {

// Makes a handler that names itself and appends the parameters the router filled in, so one string
// shows both the route and its captures: `/api/items/7/x` gives `part id=7 part=x`.
Handler answer(std::string text) {
    return [text](Request& request) {
        std::string out = text;
        for (const auto& [name, value] : request.path_params) out += " " + name + "=" + value;
        return Response::text(200, out);
    };
}

// Works only for answers whose body is held as a string; std::get throws for another kind.
std::string route(const Router& router, std::string method, std::string path) {
    Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    auto response = router(request);
    return std::get<std::string>(response.body());
}

// The router's own text for a routed path with an unrouted method. No handler here produces it, so
// a row that expects it also shows that none ran.
constexpr std::string_view kWrongMethod = "Request did not meet this resource's requirements.";

TEST(Router, WholePathPatternsWithParameters) {
    // The first service answers `/hls` and what lies below it, the second whatever no route or HLS
    // path takes.
    Router router({answer("hls"), kPublic}, {answer("web"), kPublic});
    router.add("GET", "/api/items", answer("list"));
    router.add("GET", "/api/items/{id}", answer("item"));
    router.add("DELETE", "/api/items/{id}", answer("delete"));
    // Listed after the parameter route, yet a literal segment takes precedence.
    router.add("GET", "/api/items/latest", answer("latest"));
    // Overlaps with the `notes` route below: `/api/items/7/notes` goes to the literal segment, and
    // other last segments such as `x` come here.
    router.add("GET", "/api/items/{id}/{part}", answer("part"));
    router.add("GET", "/api/items/{id}/notes", answer("notes"));
    router.add("PUT", "/api/flights/{start_ts}/note", answer("note"));
    router.add("POST", "/api/big", answer("big"), 1000000);

    struct Case {
        std::string method;
        std::string path;
        std::string expected;
    };
    // Precedence works per method: `latest` has only a GET route, so DELETE falls back to the
    // parameter route with `id=latest`. A parameter needs a non-empty segment, which is why
    // `/api/items/` reaches the web service. Paths are matched as written, so `/%61pi/items` is
    // not decoded into `/api/items`.
    const Case cases[] = {
        {"GET", "/api/items", "list"},
        {"GET", "/api/items/7", "item id=7"},
        {"GET", "/api/items/latest", "latest"},
        {"DELETE", "/api/items/latest", "delete id=latest"},
        {"GET", "/api/items/7/notes", "notes id=7"},
        {"GET", "/api/items/latest/notes", "notes id=latest"},
        {"GET", "/api/items/7/x", "part id=7 part=x"},
        {"GET", "/api/items/", "web"},
        {"DELETE", "/api/items/7", "delete id=7"},
        {"DELETE", "/api/items/", "web"},
        {"DELETE", "/api/items/7/x", std::string(kWrongMethod)},
        {"PUT", "/api/flights/1700000000/note", "note start_ts=1700000000"},
        // A routed path with another method is the wrong method, HEAD included.
        {"POST", "/api/items", std::string(kWrongMethod)},
        {"HEAD", "/api/items", std::string(kWrongMethod)},
        {"GET", "/api/flights/1/note", std::string(kWrongMethod)},
        {"GET", "/%61pi/items", "web"},
        {"POST", "/api/nothing-here", "web"},
        {"GET", "/hls", "hls"},
        {"GET", "/hls/a/b.ts", "hls"},
        {"GET", "/hlsx", "web"},
    };
    for (const auto& c : cases) EXPECT_EQ(route(router, c.method, c.path), c.expected) << c.method << " " << c.path;

    // The limit belongs to the method and path together: POST was declared with 1000000, and GET
    // on the same path keeps the default.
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
    // Restricts the methods of a path that has no handler: POST is refused with 405 by the router
    // itself.
    router.allow_only("/api/logo", {"GET"});
    const auto status = [&](std::string method, std::string path) {
        Request request;
        request.method = std::move(method);
        request.path = std::move(path);
        request.body_status = BodyStatus::kUnread;
        return router(request).status();
    };
    // Status 100 tells the caller to read the body first. The handler must not run yet, as it
    // would see a request without its content; `ran` proves that it did not.
    EXPECT_EQ(status("POST", "/api/items"), 100);
    EXPECT_FALSE(ran);
    // What answers without a handler answers at once.
    EXPECT_EQ(status("POST", "/api/logo"), 405);
    EXPECT_EQ(status("POST", "/index.html"), 200);
}

TEST(Router, AccessIsTheRouteThatTakesTheRequestElseThePathsRoutesElseTheFileServicesOrASession) {
    const auto hls = stream_access(StreamGrant::kHlsFiles);
    Router router({answer("hls"), hls}, {answer("web"), kPublic});
    // The exempt form compares unequal to plain kPublic, which the refusals at the end of this
    // test rely on.
    router.add("POST", "/api/login", answer("login"), kDefaultBodyLimit, kPublic.exempt());
    router.add("GET", "/api/items/{id}", answer("item"), kDefaultBodyLimit, kSession);
    router.add("DELETE", "/api/items/{id}", answer("delete"), kDefaultBodyLimit, kAdmin);
    router.add("GET", "/api/items/{id}/stream", answer("stream"), kDefaultBodyLimit,
               stream_access(StreamGrant::kMavlinkSocket));
    // A literal route beside a parameter route of another method and another gate access.
    router.add("POST", "/api/items/open", answer("open"), kDefaultBodyLimit, kPublic);

    struct Case {
        std::string_view method;
        std::string_view path;
        RouteAccess access;
    };
    // Where the method has no route of its own, the routes matching the path decide: GET on
    // `/api/items/open` takes kSession from the `{id}` route, although the literal POST route is
    // public. Under `/api/` an unrouted path such as `/api/login/` needs a session, while `/api`
    // and `/API/login` fall outside that prefix and get the web service's access.
    const Case cases[] = {
        {"POST", "/api/login", kPublic.exempt()},
        {"GET", "/api/login", kPublic.exempt()},  // a wrong method: the path's routes judge it
        {"POST", "/api/login/", kSession},
        {"GET", "/api/items/7", kSession},
        {"DELETE", "/api/items/7", kAdmin},
        {"PUT", "/api/items/7", kSession},
        {"POST", "/api/items/open", kPublic},
        {"GET", "/api/items/open", kSession},
        {"DELETE", "/api/items/open", kAdmin},
        {"GET", "/api/items/", kSession},
        {"GET", "/api/items/7/stream", stream_access(StreamGrant::kMavlinkSocket)},
        {"GET", "/api/%6cogin", kSession},
        {"POST", "/api/", kSession},
        {"GET", "/api", kPublic},
        {"GET", "/API/login", kPublic},
        {"GET", "/hls", hls},
        {"GET", "/hls/a.ts", hls},
        {"GET", "/hlsx", kPublic},
        {"GET", "/", kPublic},
    };
    for (const auto& c : cases) EXPECT_EQ(router.access(c.method, c.path), c.access) << c.method << " " << c.path;

    // Routes of one pattern may differ in role, never in what the gate decides on.
    EXPECT_THROW(router.add("PUT", "/api/items/{id}", answer("put"), kDefaultBodyLimit, kPublic), std::logic_error);
    // Plain public access conflicts with the exempt POST route on the same path, so adding it
    // throws.
    EXPECT_THROW(router.add("PUT", "/api/login", answer("put"), kDefaultBodyLimit, kPublic), std::logic_error);
    // Two routes of one method never take the same paths, whatever their parameters are called.
    EXPECT_THROW(router.add("GET", "/api/items/{name}", answer("again")), std::logic_error);
    // Another parameter name is fine for a method that does not have these paths yet. This also
    // shows that the PUT refused above left no route behind, since a second PUT on the same paths
    // would throw.
    EXPECT_NO_THROW(router.add("PUT", "/api/items/{name}", answer("put")));
}

TEST(Router, TheTableListsEveryRouteAsDeclared) {
    Router router({answer("hls"), kPublic}, {answer("web"), kPublic});
    router.add("POST", "/api/login", answer("login"), kDefaultBodyLimit, kPublic.exempt());
    router.add("DELETE", "/api/items/{id}", answer("delete"), kDefaultBodyLimit, kAdmin);
    const auto table = router.table();
    // Stops the test on a wrong size, because the lines below index the table. Entries keep the
    // order of declaration, and patterns keep their braces.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].method, "POST");
    EXPECT_EQ(table[0].pattern, "/api/login");
    EXPECT_EQ(table[0].access, kPublic.exempt());
    EXPECT_EQ(table[1].method, "DELETE");
    EXPECT_EQ(table[1].pattern, "/api/items/{id}");
    EXPECT_EQ(table[1].access, kAdmin);
}

}  // namespace
}  // namespace brix::http
