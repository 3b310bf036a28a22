// The sessions a browser holds without showing a token, the cookie and a trusted network's
// address, against pages that are not the server's own, through the real binary. The browser
// sends the cookie to every port of the device's host and to every page's requests, so another
// web service on the board acts with it on no route and opens no MAVLink socket; a sign-in leaves
// the cookie as the only copy of the token only for the server's own pages; a name rebound to the
// device's address reaches nothing by the cookie or the address; and a page of another origin
// reads nothing by the address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <boost/json/parse.hpp>

#include "app.hpp"
#include "device/host_stats.hpp"
#include "middleware/stream_token.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/route_paths.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "support/websocket_client.hpp"

namespace brix {
namespace {

using test::HttpCall;
using test::HttpReply;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kCrossOriginRefused = R"({"error":"Cross-origin request refused"})";
constexpr std::string_view kForeignHost = R"({"error":"Host not allowed"})";

std::pair<std::string, std::string> cookie(const std::string& token) {
    return {"Cookie", "zub_session=" + token};
}
std::pair<std::string, std::string> bearer(const std::string& token) {
    return {"Authorization", "Bearer " + token};
}

// The built-in administrator's session token under the user's current token version.
std::string admin_token(std::int64_t token_version = 0) {
    auto claims = test::admin_claims();
    claims.token_version = token_version;
    return test::session_token(claims);
}

// The fields of a WebSocket upgrade, for the upgrades a test expects refused (the client of
// support/websocket_client takes only a 101).
Headers upgrade(Headers headers) {
    for (auto field : Headers{{"Upgrade", "websocket"},
                              {"Connection", "Upgrade"},
                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                              {"Sec-WebSocket-Version", "13"}})
        headers.push_back(std::move(field));
    return headers;
}

struct ActingRoute {
    std::string method;
    std::string pattern;
};

// The routes of the real table that act: every method but GET and HEAD, less the public ones,
// which no credential opens.
std::vector<ActingRoute> acting_routes() {
    test::AppFixture app;
    const auto built = build_app(app.services());
    std::vector<ActingRoute> routes;
    for (const auto& route : built->router().table()) {
        if (route.method == "GET" || route.method == "HEAD") continue;
        if (route.access.level == http::RouteAccess::Level::kPublic) continue;
        routes.push_back({std::string(route.method), std::string(route.pattern)});
    }
    // Sign-out ends the session the requests after it carry.
    std::ranges::stable_partition(routes, [](const auto& route) { return route.pattern != "/api/auth/logout"; });
    return routes;
}

// A route's request as a page can send it without a preflight: no body, or a text/plain one.
HttpCall page_request(const ActingRoute& route, std::size_t index, Headers headers) {
    HttpCall call{.method = route.method, .target = test::concrete_path(route.pattern)};
    call.headers = std::move(headers);
    if (index % 2 == 0) {
        call.body = "";
    } else {
        call.headers.emplace_back("Content-Type", "text/plain");
        call.body = "x";
    }
    return call;
}

class BrowserSessions : public testing::Test {
protected:
    BrowserSessions() { fakes_.restrict_path({}); }

    // Stores the telemetry link on a UDP port, so the server starts it and the MAVLink socket opens.
    void store_telemetry_link() {
        const auto database = test::open_migrated_database(data_ / "zub.db");
        database->lock()->exec("UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', udp_bind_port = " +
                               std::to_string(test::free_udp_port()) + " WHERE id = 1");
    }
    void store_dynamic_dns_name(std::string_view name) {
        const auto database = test::open_migrated_database(data_ / "zub.db");
        database->lock()->exec(
            "UPDATE network_config SET dynamic_dns_enabled = 1, ddns_provider = 'dynu', ddns_hostname = '" +
            std::string(name) + "' WHERE id = 1");
    }

    void start(std::vector<std::string> env = {}) {
        for (std::string setting : std::initializer_list<std::string>{
                 "ZUB_DATA_DIR=" + data_.path().string(), "ZUB_SYSROOT=" + (data_ / "root").string(),
                 "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret), "ZUB_OTA_ENABLED=0",
                 "ZUB_BACKUP_AUTO_ENABLED=0", "PATH=" + std::string(std::getenv("PATH")),
                 "BRIX_FAKE_STATE=" + (fakes_.bin_dir().parent_path() / "state").string()})
            env.push_back(std::move(setting));
        // The administrator whose sessions admin_claims() stands for has changed its password.
        test::open_migrated_database(data_ / "zub.db");
        server_.emplace(std::move(env), data_ / "stderr.log");
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }

    std::uint16_t port() const { return server_->port(); }
    std::string own_host() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string own_origin() const { return "http://" + own_host(); }
    // A page of another web service on the device: same host, another port.
    std::string other_port_origin() const { return "http://127.0.0.1:" + std::to_string(port() + 1); }

    // The call with the Host a browser that reached the server by its address sends, unless it
    // names its own.
    HttpReply call(HttpCall c) const {
        if (std::ranges::none_of(c.headers, [](const auto& h) { return h.first == "Host"; }))
            c.headers.emplace_back("Host", own_host());
        return test::http_call(port(), c);
    }
    HttpReply get(std::string target, Headers headers) const {
        return call({.target = std::move(target), .headers = std::move(headers)});
    }

    bool telemetry_running() const {
        const auto reply = get("/api/telemetry/status", {bearer(admin_token())});
        return reply.status == 200 && boost::json::parse(reply.body).at("running").as_bool();
    }
    // The answers of the reads that show what the acting routes change.
    std::vector<std::string> stored_state(std::int64_t token_version) const {
        std::vector<std::string> bodies;
        for (const auto* target :
             {"/api/camera/config", "/api/telemetry/config", "/api/telemetry/endpoints", "/api/backup/list",
              "/api/network/config", "/api/vpn/config", "/api/auth/users", "/api/auth/totp/status",
              "/api/camera/recordings", "/api/camera/snapshots", "/api/system/ssh-keys", "/api/branding"}) {
            const auto reply = get(target, {bearer(admin_token(token_version))});
            bodies.push_back(std::to_string(reply.status) + " " + target + " " + reply.body);
        }
        return bodies;
    }
    // The changes asked of systemctl through sudo (reboots, power-offs, restarts) that name the
    // word; the VPN reconciler's own sudo runs in the background are not among them.
    // The changes through sudo and the device tree's /bin/systemctl; with a word, those that carry it.
    std::size_t systemctl_changes(std::string_view word = {}) const {
        const auto systemctl = (data_ / "root/bin/systemctl").string();
        return std::ranges::count_if(fakes_.calls("sudo"), [&](const auto& call) {
            return std::ranges::find(call, systemctl) != call.end() &&
                   (word.empty() || std::ranges::find(call, word) != call.end());
        });
    }
    std::size_t logged(std::string_view text) const { return server_->times_logged(text); }

    test::TempDir data_;
    // The privileged programs an acting route may run; nothing else is on the server's PATH.
    test::FakeHelpers fakes_{"sudo", "systemctl"};
    std::optional<test::ServerProcess> server_;
};

TEST_F(BrowserSessions, AnotherPortOfTheHostActsWithTheCookieOnNoRoute) {
    store_telemetry_link();
    start();
    ASSERT_TRUE(test::eventually([&] { return telemetry_running(); })) << server_->stderr_text();
    const auto before = stored_state(0);
    const auto token = admin_token();

    const auto routes = acting_routes();
    ASSERT_GT(routes.size(), 50u);
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const auto reply = call(page_request(routes[i], i, {cookie(token), {"Origin", other_port_origin()}}));
        const auto where = routes[i].method + " " + routes[i].pattern;
        EXPECT_EQ(reply.status, 403) << where << ": " << reply.body;
        EXPECT_EQ(reply.body, kCrossOriginRefused) << where;
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << where;
    }
    // Without an Origin, the Referer names the page; a sandboxed page's Origin is "null".
    for (const Headers& page :
         {Headers{{"Referer", other_port_origin() + "/viewer?file=x"}},
          Headers{{"Origin", "null"}, {"Referer", own_origin() + "/"}}, Headers{{"Origin", "https://" + own_host()}}}) {
        auto headers = page;
        headers.push_back(cookie(token));
        const auto reply = call({.method = "POST", .target = "/api/telemetry/stop", .headers = headers, .body = ""});
        EXPECT_EQ(reply.body, kCrossOriginRefused) << page.front().second;
    }
    for (const auto* socket : {"/api/telemetry/mavlink.ws", "/api/camera/preview.ws"}) {
        const auto reply = get(socket, upgrade({{"Origin", other_port_origin()}, cookie(token)}));
        EXPECT_EQ(reply.status, 403) << socket;
        EXPECT_EQ(reply.body, kCrossOriginRefused) << socket;
    }
    // Not even for a page the cross-origin layer lets read answers: the cookie came by itself.
    const auto admitted_page =
        get("/api/telemetry/mavlink.ws", upgrade({{"Origin", "http://zub.local:8090"}, cookie(token)}));
    EXPECT_EQ(admitted_page.status, 403);
    EXPECT_EQ(admitted_page.body, kCrossOriginRefused);

    EXPECT_EQ(stored_state(0), before);
    EXPECT_TRUE(telemetry_running());
    EXPECT_EQ(systemctl_changes(), 0u) << "no reboot, power-off or restart";
    // The session is still the operator's.
    EXPECT_EQ(get("/api/telemetry/config", {cookie(token)}).status, 200);
    EXPECT_EQ(logged("Cross-origin request refused: POST"), 1u) << "once per peer";
    EXPECT_EQ(logged("from 127.0.0.1 for the page " + other_port_origin()), 1u);
}

TEST_F(BrowserSessions, TheSameRequestsReachTheirHandlersFromTheServersOwnPagesAndFromPrograms) {
    store_telemetry_link();
    start();
    ASSERT_TRUE(test::eventually([&] { return telemetry_running(); })) << server_->stderr_text();

    // The MAVLink socket opens for the server's own pages and for programs; its own rule refuses
    // another port even to a token.
    for (const Headers& sender :
         {Headers{cookie(admin_token()), {"Origin", own_origin()}}, Headers{cookie(admin_token())}}) {
        auto headers = sender;
        headers.emplace_back("Host", own_host());
        test::WebSocketClient client(port(), "/api/telemetry/mavlink.ws", headers);
        EXPECT_EQ(client.handshake().status, 101);
    }
    const auto other_port =
        get("/api/telemetry/mavlink.ws", upgrade({bearer(admin_token()), {"Origin", other_port_origin()}}));
    EXPECT_EQ(other_port.status, 403);
    EXPECT_EQ(other_port.body, R"({"error":"WebSocket origin not allowed"})");
    // A page the cross-origin layer admits holds the token it was given in an answer it read.
    test::WebSocketClient admitted_page(port(), "/api/telemetry/mavlink.ws",
                                        {bearer(admin_token()), {"Origin", "http://zub.local:8090"}});
    EXPECT_EQ(admitted_page.handshake().status, 101);

    const auto routes = acting_routes();
    const std::function<Headers(const std::string&)> senders[] = {
        [&](const std::string& token) {
            return Headers{cookie(token), {"Origin", own_origin()}};
        },
        [&](const std::string& token) { return Headers{cookie(token)}; },
        [&](const std::string& token) {
            return Headers{bearer(token), {"Origin", other_port_origin()}};
        },
    };
    std::int64_t token_version = 0;
    for (const auto& sender : senders) {
        for (std::size_t i = 0; i < routes.size(); ++i) {
            const auto reply = call(page_request(routes[i], i, sender(admin_token(token_version))));
            const auto where =
                routes[i].method + " " + routes[i].pattern + ": " + std::to_string(reply.status) + " " + reply.body;
            EXPECT_NE(reply.body, kCrossOriginRefused) << where;
            EXPECT_NE(reply.status, 401) << where;
        }
        ++token_version;  // the sign-out at the end of the table reached its handler
    }
    EXPECT_EQ(get("/api/telemetry/config", {bearer(admin_token(token_version))}).status, 200);
    // Each pass rebooted twice (the power route, the camera's reprobe) and restarted the service
    // once, to their stand-in.
    EXPECT_EQ(systemctl_changes("reboot"), 2 * std::size(senders));
    EXPECT_EQ(systemctl_changes("brix.service"), std::size(senders));
    EXPECT_EQ(logged("Cross-origin request refused"), 0u);
}

TEST_F(BrowserSessions, SignInKeepsTheTokenOutOfTheBodyOnlyForTheServersOwnPages) {
    // The administrator still has its initial password.
    test::open_migrated_database(data_ / "zub.db")->lock()->exec("UPDATE users SET password_changed = 0");
    start();
    const auto login = [&](std::string_view origin) {
        return call({.method = "POST",
                     .target = "/api/auth/login",
                     .headers = {{"Origin", std::string(origin)}, {"Content-Type", "application/json"}},
                     .body = R"({"username":"admin","password":")" + std::string(test::kAdminPassword) + "\"}"});
    };
    const auto own = login(own_origin());
    ASSERT_EQ(own.status, 200) << own.body;
    EXPECT_TRUE(own.header("Set-Cookie").value_or("").starts_with("zub_session=ey"));
    EXPECT_EQ(own.body, R"({"must_change_password":true,"role":"admin","status":"ok","username":"admin"})");

    // A development server of the web interface, allowed to read answers across origins.
    const auto other = login("http://zub.local:8090");
    ASSERT_EQ(other.status, 200) << other.body;
    EXPECT_EQ(other.header("Access-Control-Allow-Origin"), "http://zub.local:8090");
    const auto body = boost::json::parse(other.body);
    const std::string token(body.at("token").as_string());
    EXPECT_TRUE(other.header("Set-Cookie").value_or("").starts_with("zub_session=" + token + ";"));
    // The page signs in with the token it was given: its password change reaches the handler.
    const auto used =
        call({.method = "PUT",
              .target = "/api/auth/password",
              .headers = {bearer(token), {"Origin", "http://zub.local:8090"}, {"Content-Type", "application/json"}},
              .body = "{}"});
    EXPECT_EQ(used.status, 400) << used.body;
}

TEST_F(BrowserSessions, ARenamedAddressReachesNothingByTheTrustedNetworkOrTheCookie) {
    store_dynamic_dns_name("drone.dynu.net");
    start({"ZUB_TRUST_LOCAL_CIDR=127.0.0.0/8", "ZUB_ALLOWED_HOSTS=drone.example, field.example"});
    const auto port_text = ":" + std::to_string(port());
    const auto host_name = device::host_name().value_or("");

    for (const std::string& host : std::initializer_list<std::string>{
             "127.0.0.1" + port_text, "[::1]" + port_text, "localhost" + port_text, "zub.local" + port_text,
             "raspberrypi.local", host_name + port_text, host_name + ".local" + port_text, "drone.example" + port_text,
             "Field.Example", "drone.dynu.net" + port_text}) {
        EXPECT_EQ(get("/api/network/config", {{"Host", host}}).status, 200) << host;
        EXPECT_EQ(get("/api/network/config", {{"Host", host}, cookie(admin_token())}).status, 200) << host;
    }
    for (const auto& host :
         std::initializer_list<std::string>{"rebind.evil.example" + port_text, "zub.local.evil.example" + port_text,
                                            "drone.example.evil" + port_text}) {
        for (const auto* target : {"/api/network/config", "/api/telemetry/position", "/api/camera/hls-token"}) {
            const auto method = std::string_view(target) == "/api/camera/hls-token" ? "POST" : "GET";
            for (const Headers& credentials : {Headers{}, Headers{cookie(admin_token())}}) {
                auto headers = credentials;
                headers.emplace_back("Host", host);
                const auto reply = call({.method = method, .target = target, .headers = headers});
                EXPECT_EQ(reply.status, 403) << host << " " << target;
                EXPECT_EQ(reply.body, kForeignHost) << host << " " << target;
            }
        }
        // A token is no browser's by itself: it opens its routes whatever name was used.
        EXPECT_EQ(get("/api/network/config", {{"Host", host}, bearer(admin_token())}).status, 200) << host;
        const auto stream_token =
            middleware::mint_stream_token(JwtSecret(std::string(test::kTestJwtSecret)), "default-admin", 0,
                                          test::admin_claims().exp, middleware::StreamScope::kHls);
        EXPECT_EQ(get("/hls/x.ts?stream_token=" + stream_token, {{"Host", host}}).status, 404) << host;
    }
}

TEST_F(BrowserSessions, APageOfAnotherOriginReadsNothingByTheTrustedNetwork) {
    start({"ZUB_TRUST_LOCAL_CIDR=127.0.0.0/8"});
    // raspberrypi.local is the default name of every Raspberry Pi on the network; the
    // cross-origin layer lets its pages read answers.
    constexpr std::string_view kOtherPage = "http://raspberrypi.local:9000";
    for (const auto* target : {"/api/telemetry/position", "/api/network/config"}) {
        const auto refused = get(target, {{"Origin", std::string(kOtherPage)}});
        EXPECT_EQ(refused.status, 401) << target;
        EXPECT_EQ(refused.body, "Missing or invalid Authorization header") << target;
        EXPECT_EQ(get(target, {}).status, 200) << target;
        EXPECT_EQ(get(target, {{"Origin", own_origin()}}).status, 200) << target;

        const auto with_token = get(target, {{"Origin", std::string(kOtherPage)}, bearer(admin_token())});
        EXPECT_EQ(with_token.status, 200) << target;
        EXPECT_EQ(with_token.header("Access-Control-Allow-Origin"), kOtherPage) << target;
    }
}

}  // namespace
}  // namespace brix
