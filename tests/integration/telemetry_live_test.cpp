// The real binary's live telemetry routes, with a simulated flight controller on a UDP link:
// the MAVLink WebSocket relay (frames both ways, the keepalive pings, every refusal of the
// upgrade, the stream token, its counters), the status and vehicle views after known frames,
// and the onboard-log listing answered by the flight controller.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <SQLiteCpp/Statement.h>
#include <boost/json/serialize.hpp>

#include <boost/json/parse.hpp>

#include "auth/password_hash.hpp"
#include "clock/clock.hpp"
#include "config/jwt_secret.hpp"
#include "db/database.hpp"
#include "middleware/stream_token.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fc_frames.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "support/udp_peer.hpp"
#include "support/websocket_client.hpp"

namespace brix {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::WebSocketEvent;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Opens WebSocket sessions and makes plain HTTP calls against a running server while a UDP peer
// plays the flight controller, and checks who may use the relay, what passes through it and when a
// session ends. A test calls run first and, where frames matter, latch_flight_controller next,
// because the link talks to no one before it has heard a heartbeat. Ground-station frames carry a
// number in their custom mode, so a test can say exactly which of them arrived and which must
// never arrive. Since the server reacts in its own time, checks wait for a log line, an event or a
// counter.
constexpr std::string_view kRelay = "/api/telemetry/mavlink.ws";

// A frame a ground station sends, told apart by its custom mode.
test::Bytes gcs_frame(std::uint32_t marker) {
    return test::heartbeat(6, 8, 0, marker, {.sys = 255, .comp = 190});
}

// Puts the four handshake headers first and the caller's after them, for requests whose plain HTTP
// reply is to be inspected rather than a session opened.
Headers upgrade_headers(Headers extra) {
    Headers headers{{"Upgrade", "websocket"},
                    {"Connection", "Upgrade"},
                    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                    {"Sec-WebSocket-Version", "13"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return headers;
}

class LiveTelemetryTest : public testing::Test {
protected:
    // The readonly user must exist as a row because tokens are issued in its name. The hash 'x' is
    // only a filler: no test signs this user in with a password.
    void SetUp() override {
        auto database = test::open_migrated_database(data_ / "zub.db");
        database->lock()->exec(
            "INSERT INTO users (id, username, password_hash, role, password_changed) "
            "VALUES ('user-ro', 'ro', 'x', 'readonly', 1)");
    }
    // Stores the link settings and then starts the server. With link_enabled false the server
    // comes up with telemetry stopped, which is what the refusal test needs.
    void run(bool link_enabled = true) {
        {
            // The inner block closes this connection before the server opens the same file.
            auto database = test::open_migrated_database(data_ / "zub.db");
            database->lock()->exec("UPDATE telemetry_config SET enabled = " + std::string(link_enabled ? "1" : "0") +
                                   ", connection_type = 'udp', udp_bind_port = " + std::to_string(link_port_) +
                                   " WHERE id = 1");
        }
        // The server gets the same secret the test helpers sign with, which lets tests make their
        // own session and stream tokens. The log filter is wider for the telemetry routes, as
        // several tests wait for lines the relay writes.
        server_.emplace(std::vector<std::string>{"ZUB_DATA_DIR=" + data_.path().string(),
                                                 "ZUB_SYSROOT=" + (data_ / "root").string(),
                                                 "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret),
                                                 "ZUB_LOG=info,brix_server::api::telemetry=debug", "ZUB_OTA_ENABLED=0",
                                                 "ZUB_BACKUP_AUTO_ENABLED=0"},
                        data_ / "stderr.log");
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }
    // Heartbeats until the server has latched the flight controller and asks for its version.
    void latch_flight_controller() {
        std::optional<telemetry::mavlink::MavlinkFrame> request;
        // Twenty beats with half a second each give the link about ten seconds to open. Datagrams
        // sent before the port is bound are simply lost, hence the repetition.
        for (int beat = 0; beat < 20 && !request; ++beat) {
            fc_.send_to(link_port_, test::heartbeat(2, 3, 0, 5));
            request = fc_.wait_frame(test::is_version_request, milliseconds(500));
        }
        ASSERT_TRUE(request) << server_->stderr_text();
    }
    static std::string admin_bearer() { return "Bearer " + test::session_token(test::admin_claims()); }
    // Returns the raw reply to a handshake, so a refusal's status, body and headers can be
    // checked. Sessions that are to stay open use WebSocketClient instead.
    test::HttpReply upgrade(Headers headers) const {
        return test::http_call(server_->port(),
                               {.target = std::string(kRelay), .headers = upgrade_headers(std::move(headers))});
    }
    test::HttpReply get(const std::string& target) const {
        return test::call_as(server_->port(), test::admin_claims(), {.target = target});
    }
    // Asks the status route anew on each call, so it can be polled until a counter changes.
    boost::json::value websocket_counters() const {
        return boost::json::parse(get("/api/telemetry/status").body).at("websocket");
    }
    // Signs a token directly instead of asking the server, so a test can hold one for a readonly
    // user or for another scope. It expires together with the standard administrator claims.
    std::string mint_for(std::string_view sub, middleware::StreamScope scope) const {
        return middleware::mint_stream_token(JwtSecret(std::string(test::kTestJwtSecret)), sub, 0,
                                             test::admin_claims().exp, scope);
    }
    // The next event of this kind, skipping the others.
    static std::optional<WebSocketEvent> next_of(test::WebSocketClient& client, WebSocketEvent::Kind kind) {
        while (auto event = client.next_event()) {
            if (event->kind == kind) return event;
        }
        return std::nullopt;
    }
    // The message id is tested first, since only a heartbeat may be decoded as one. Version
    // requests and other traffic from the server are passed over.
    bool fc_receives(std::uint32_t marker) {
        return fc_
            .wait_frame([marker](const auto& frame) {
                return frame.msg_id == 0 && frame.sys_id == 255 &&
                       telemetry::mavlink::decode_heartbeat(frame).custom_mode == marker;
            })
            .has_value();
    }

    // Outlives server_, which is declared later and so is destroyed first, while its files still
    // exist.
    test::TempDir data_;
    // Picked anew for each test, since every test gets its own fixture object.
    std::uint16_t link_port_ = test::free_udp_port();
    // Empty until run, because the tests still have to write to the database before the server
    // starts.
    std::optional<test::ServerProcess> server_;
    test::UdpPeer fc_;
};

TEST_F(LiveTelemetryTest, RelaysFramesBothWaysWithPingsAndCountsThem) {
    run();
    latch_flight_controller();
    test::WebSocketClient client(server_->port(), std::string(kRelay),
                                 {{"Authorization", admin_bearer()}, {"Origin", "http://127.0.0.1"}});
    ASSERT_EQ(client.handshake().status, 101);

    // The first ping goes out at once, before any frame.
    auto event = client.next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, WebSocketEvent::Kind::kPing);
    EXPECT_EQ(event->payload, "zub");

    // One binary message per flight-controller frame, as sent.
    const std::vector<test::Bytes> sent{test::heartbeat(2, 3, test::kArmed, 5),
                                        test::gps_raw_int(471000000, 85000000, 410000, 3, 9),
                                        test::status_text("relay me")};
    for (const auto& frame : sent) fc_.send_to(link_port_, frame);
    for (const auto& frame : sent) {
        // Skips keepalive pings, which may fall between any two frames.
        const auto message = next_of(client, WebSocketEvent::Kind::kBinary);
        ASSERT_TRUE(message);
        // Compares every byte, header and checksum included: the relay must pass frames on
        // unchanged rather than encode them again.
        EXPECT_EQ(message->payload, std::string(frame.begin(), frame.end()));
    }

    // Two and a half frames: two reach the flight controller now, the third with its rest.
    test::Bytes message;
    for (const std::uint32_t marker : {101u, 102u}) {
        const auto frame = gcs_frame(marker);
        message.insert(message.end(), frame.begin(), frame.end());
    }
    const auto third = gcs_frame(103);
    // Integer division leaves the longer part for the second message when the size is odd: 21
    // bytes would split into 10 and 11. The signed type is what iterator arithmetic expects.
    const auto half = static_cast<std::ptrdiff_t>(third.size() / 2);
    message.insert(message.end(), third.begin(), third.begin() + half);
    // One WebSocket message with frames 101 and 102 whole and the first half of 103.
    client.send_binary(message);
    EXPECT_TRUE(fc_receives(101));
    EXPECT_TRUE(fc_receives(102));
    // Only the rest of the frame, which is useless alone. The server must have kept the first half
    // of this session's stream from the previous message.
    client.send_binary(test::Bytes(third.begin() + half, third.end()));
    EXPECT_TRUE(fc_receives(103));

    client.ping("are you there");
    event = next_of(client, WebSocketEvent::Kind::kPong);
    ASSERT_TRUE(event);
    // A pong has to carry the payload of the ping it answers.
    EXPECT_EQ(event->payload, "are you there");

    client.send("2probe");
    // The escape ends before the w, which is no hex digit, so one control byte stands between the
    // words. It must show up in the log as a question mark.
    client.send("hello\x01world");
    ASSERT_TRUE(server_->wait_logged("mavlink.ws ignored text frame: hello?world"));
    // The probe was sent first and messages are handled in order, so once the second text is
    // logged a missing line for the probe is final.
    EXPECT_FALSE(server_->stderr_text().contains("ignored text frame: 2probe"));

    // The next keepalive, about three seconds after the first.
    event = next_of(client, WebSocketEvent::Kind::kPing);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload, "zub");

    auto counters = websocket_counters();
    EXPECT_EQ(counters.at("clients"), 1);
    // The three frames sent to the client. Pings and pongs do not count.
    EXPECT_EQ(counters.at("packets_tx"), 3);
    // Frames are counted, not messages: 101, 102 and 103 make three, although 103 came in two
    // pieces, and the text messages add nothing.
    EXPECT_EQ(counters.at("packets_rx"), 3);
    EXPECT_EQ(counters.at("drops"), 0);
    EXPECT_GT(counters.at("last_tx_unix_s").as_int64(), 0);
    EXPECT_GT(counters.at("last_rx_unix_s").as_int64(), 0);

    client.close("done");
    // The server notices the close in its own time, so the counter is polled until it drops.
    EXPECT_TRUE(test::eventually([&] { return websocket_counters().at("clients") == 0; }));
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

TEST_F(LiveTelemetryTest, StoppingTelemetryKeepsSessionsOpenAndRefusesTheirFramesUntilItRuns) {
    run();
    latch_flight_controller();
    test::WebSocketClient client(server_->port(), std::string(kRelay), {{"Authorization", admin_bearer()}});
    ASSERT_EQ(client.handshake().status, 101);
    // Posts the stop or start action as the administrator and gives back only the status.
    const auto control = [&](std::string_view action) {
        return test::call_as(server_->port(), test::admin_claims(),
                             {.method = "POST", .target = "/api/telemetry/" + std::string(action)})
            .status;
    };

    ASSERT_EQ(control("stop"), 200);
    // Marker 201 is used for this frame alone, so the end of the test can look for it by number.
    client.send_binary(gcs_frame(201));
    EXPECT_TRUE(server_->wait_logged("mavlink.ws inbound frame rejected: telemetry not running"));
    // The keepalive goes on: the session outlives the link.
    const auto ping = next_of(client, WebSocketEvent::Kind::kPing);
    ASSERT_TRUE(ping);
    EXPECT_EQ(websocket_counters().at("clients"), 1);

    ASSERT_EQ(control("start"), 200);
    // Stopping dropped the link, so the flight controller has to be heard again before frames can
    // flow.
    latch_flight_controller();
    // The heartbeats that latched the link come first.
    const auto frame = test::status_text("back again");
    fc_.send_to(link_port_, frame);
    std::optional<WebSocketEvent> message;
    // Takes binary messages until the status text turns up. If the events run out first, message
    // is empty, the loop ends and the check below fails.
    do {
        message = next_of(client, WebSocketEvent::Kind::kBinary);
    } while (message && message->payload != std::string(frame.begin(), frame.end()));
    EXPECT_TRUE(message);
    client.send_binary(gcs_frame(202));
    // Seeing 202 arrive first makes the search below meaningful: a frame held back since the stop
    // would have gone out ahead of it.
    EXPECT_TRUE(fc_receives(202));
    // The frame refused while stopped was not held back for later either.
    for (const auto& received : fc_.received()) {
        // The tests for heartbeat and system 255 come first, so decode_heartbeat is not applied to
        // other messages.
        EXPECT_FALSE(received.msg_id == 0 && received.sys_id == 255 &&
                     telemetry::mavlink::decode_heartbeat(received).custom_mode == 201);
    }
}

TEST_F(LiveTelemetryTest, AMessageOverTheWebSocketLimitEndsOnlyThatSession) {
    run();
    test::WebSocketClient oversized(server_->port(), std::string(kRelay), {{"Authorization", admin_bearer()}});
    test::WebSocketClient bystander(server_->port(), std::string(kRelay), {{"Authorization", admin_bearer()}});
    ASSERT_EQ(oversized.handshake().status, 101);
    ASSERT_EQ(bystander.handshake().status, 101);

    // 65537 bytes is one more than 65536, the smallest message that is over the limit.
    oversized.send_binary(test::Bytes(65537, 0xFD));
    // Reads until the connection ends, and no part of the oversized message may come back as a
    // frame.
    while (const auto event = oversized.next_event()) {
        ASSERT_NE(event->kind, WebSocketEvent::Kind::kBinary);
    }
    EXPECT_TRUE(server_->wait_logged("mavlink.ws read error: "));
    // The count falls from two to one: the oversized session is gone and the bystander's is still
    // there.
    EXPECT_TRUE(test::eventually([&] { return websocket_counters().at("clients") == 1; }));
    EXPECT_TRUE(next_of(bystander, WebSocketEvent::Kind::kPing));
}

TEST_F(LiveTelemetryTest, UpgradeChecksCallerOriginAndHostInOrder) {
    run();
    const auto admin = admin_bearer();
    const auto readonly = "Bearer " + test::session_token(test::readonly_claims());
    struct Case {
        Headers headers;
        int status;
        std::string error;
    };
    // The rows fix the rules one at a time. A missing Origin passes, as programs other than
    // browsers send none. The host compares without regard to case and a path is ignored, so
    // Drone.Local:8443/app matches drone.local:8443, but an upper-case scheme is refused. The port
    // must match too: 3000 against 80 fails. In the last row both caller and origin are wrong and
    // the answer is about the caller, so that check comes first.
    const std::vector<Case> cases{
        {{{"Authorization", admin}}, 101, ""},
        {{{"Authorization", admin}, {"Origin", "null"}}, 403, "Invalid WebSocket origin"},
        {{{"Authorization", admin}, {"Origin", "HTTP://127.0.0.1"}}, 403, "Invalid WebSocket origin"},
        {{{"Authorization", admin}, {"Origin", "http://[::1"}, {"Host", "[::1]:80"}}, 403, "Invalid WebSocket origin"},
        {{{"Authorization", admin}, {"Origin", "http://"}}, 403, "Invalid WebSocket origin"},
        {{{"Authorization", admin}, {"Origin", "https://Drone.Local:8443/app"}, {"Host", "drone.local:8443"}}, 101, ""},
        {{{"Authorization", admin}, {"Origin", "http://[::1]:3000"}, {"Host", "[::1]:3000"}}, 101, ""},
        {{{"Authorization", admin}, {"Origin", "http://evil.example"}}, 403, "WebSocket origin not allowed"},
        // A page the cross-origin layer lets read the sign-in's token.
        {{{"Authorization", admin}, {"Origin", "http://zub.local:8090"}}, 101, ""},
        // Another port of the host is another page, such as another web service on the board.
        {{{"Authorization", admin}, {"Origin", "http://[::1]:3000"}, {"Host", "[::1]:80"}},
         403,
         "WebSocket origin not allowed"},
        {{{"Authorization", admin}, {"Origin", "http://127.0.0.1"}, {"Host", ":80"}}, 403, "Invalid WebSocket host"},
        {{{"Authorization", readonly}, {"Origin", "http://evil.example"}}, 403, "Admin access required"},
    };
    for (const auto& c : cases) {
        const auto reply = upgrade(c.headers);
        // Labels a failure with the value of the row's last header, which in nearly all rows is
        // the origin or the host.
        SCOPED_TRACE(c.headers.back().second);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // Accepted upgrades have no JSON error in the body, so there is nothing to parse.
        if (!c.error.empty()) {
            EXPECT_EQ(boost::json::parse(reply.body).at("error"), c.error.c_str());
        }
    }
    // Not a WebSocket handshake at all.
    const auto plain = get(std::string(kRelay));
    // The caller is an administrator here, so the 400 is about the missing upgrade and not about
    // rights.
    EXPECT_EQ(plain.status, 400);
}

TEST_F(LiveTelemetryTest, StreamTokensOpenTheRelayOnlyForACurrentAdministrator) {
    run();
    const auto minted =
        test::call_as(server_->port(), test::admin_claims(), {.method = "POST", .target = "/api/telemetry/ws-token"});
    ASSERT_EQ(minted.status, 200);
    const auto answer = boost::json::parse(minted.body);
    // Path and token are both taken from the answer, so the test follows the address a client
    // would be given.
    const std::string path(answer.at("path").as_string());
    const std::string token(answer.at("stream_token").as_string());

    // There is no Authorization header: a browser page cannot set one on a WebSocket, so the token
    // in the query has to be enough.
    test::WebSocketClient client(server_->port(), path + "?stream_token=" + token);
    EXPECT_EQ(client.handshake().status, 101);
    const auto ping = client.next_event();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->kind, WebSocketEvent::Kind::kPing);
    // A page the cross-origin layer admits read the token in an answer; a page of another site
    // could not have.
    for (const auto& [origin, status] : {std::pair{"http://zub.local:8090", 101}, {"http://evil.example", 403}}) {
        const auto reply = test::http_call(server_->port(), {.target = path + "?stream_token=" + token,
                                                             .headers = upgrade_headers({{"Origin", origin}})});
        EXPECT_EQ(reply.status, status) << origin << ": " << reply.body;
    }

    // A readonly user's token, or one of another scope, never reaches the relay.
    for (const auto& refused : {mint_for("user-ro", middleware::StreamScope::kMavlink),
                                mint_for("default-admin", middleware::StreamScope::kHls)}) {
        const auto reply = test::http_call(
            server_->port(), {.target = path + "?stream_token=" + refused, .headers = upgrade_headers({})});
        EXPECT_EQ(reply.status, 401) << reply.body;
    }
}

// The close a socket gets, if it comes before the deadline; the events before it are skipped.
std::optional<WebSocketEvent> close_within(test::WebSocketClient& client, milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (auto event = client.next_event(std::chrono::duration_cast<milliseconds>(
               std::max(until - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())))) {
        if (event->kind == WebSocketEvent::Kind::kClose) return event;
    }
    return std::nullopt;
}

// Each way a user's sessions end, with two sockets of the user open (one by a session, one by a
// stream token): both close at once saying why, a frame sent right after the change never
// reaches the flight controller, and another administrator's socket relays on.
TEST_F(LiveTelemetryTest, AUsersSocketsCloseWhenItsSessionsEndAndForwardNothingAfter) {
    const std::string password = "Pilot-pass-1";
    // A real hash, because changing the password has to get past a check of the old one.
    const auto hash = auth::hash_password(password).value();
    struct Case {
        std::string user;
        // Ends the user's sessions, as the user or as the administrator.
        std::function<test::HttpReply(std::uint16_t port, const auth::Claims& user)> end_sessions;
    };
    const std::vector<Case> cases{
        {"pilot-logout",
         [](std::uint16_t port, const auth::Claims& user) {
             // The user ends its own session, signing the call with its own claims.
             return test::call_as(port, user, {.method = "POST", .target = "/api/auth/logout"});
         }},
        {"pilot-password",
         [&](std::uint16_t port, const auth::Claims& user) {
             // The old password is spliced in from the constant above, so it always matches the
             // stored hash.
             return test::call_as(
                 port, user,
                 test::json_call("PUT", "/api/auth/password",
                                 R"({"old_password":")" + password + R"(","new_password":"Pilot-pass-2"})"));
         }},
        {"pilot-deleted",
         [](std::uint16_t port, const auth::Claims& user) {
             // Done by the administrator, so the sockets must close although their owner did
             // nothing.
             return test::call_as(port, test::admin_claims(),
                                  {.method = "DELETE", .target = "/api/auth/users/" + user.sub});
         }},
    };
    {
        auto database = test::open_migrated_database(data_ / "zub.db");
        const auto connection = database->lock();
        for (const auto& c : cases) {
            // ?1 appears twice, so one bind fills both id and username. That is why a case's user
            // name can also serve as the id in the token and in the delete route.
            SQLite::Statement insert(*connection,
                                     "INSERT INTO users (id, username, password_hash, role, password_changed) "
                                     "VALUES (?1, ?1, ?2, 'admin', 1)");
            insert.bind(1, c.user);
            insert.bind(2, hash);
            insert.exec();
        }
    }
    run();
    latch_flight_controller();
    test::WebSocketClient bystander(server_->port(), std::string(kRelay), {{"Authorization", admin_bearer()}});
    ASSERT_EQ(bystander.handshake().status, 101);

    // Runs on through all cases, so no number comes twice. The first case uses 301 before the
    // change, 302 and 303 after it and 304 for the bystander; the second starts at 305.
    std::uint32_t marker = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        auto user = test::admin_claims();
        // Only the identity changes; the administrator role and the expiry stay as in the standard
        // claims.
        user.sub = user.username = c.user;
        test::WebSocketClient by_session(server_->port(), std::string(kRelay),
                                         {{"Authorization", "Bearer " + test::session_token(user)}});
        test::WebSocketClient by_token(server_->port(), std::string(kRelay) + "?stream_token=" +
                                                            mint_for(user.sub, middleware::StreamScope::kMavlink));
        ASSERT_EQ(by_session.handshake().status, 101);
        ASSERT_EQ(by_token.handshake().status, 101);
        by_token.send_binary(gcs_frame(++marker));
        // Shows that the relay worked for this user beforehand, without which silence after the
        // change would prove nothing.
        ASSERT_TRUE(fc_receives(marker));

        const auto ended = c.end_sessions(server_->port(), user);
        // The ways of ending a session may answer with different success codes, so anything below
        // 300 is accepted.
        ASSERT_LT(ended.status, 300) << ended.body;
        // A braced list is evaluated from left to right, so the two increments give two
        // consecutive numbers.
        const std::vector<std::uint32_t> after{++marker, ++marker};
        // Sent before the close is read, so these frames may reach the server while it is still
        // closing the sockets.
        by_session.send_binary(gcs_frame(after[0]));
        by_token.send_binary(gcs_frame(after[1]));
        for (auto* client : {&by_session, &by_token}) {
            // One second is shorter than the gap of about three seconds between keepalives, so the
            // close cannot have waited for the next ping.
            const auto close = close_within(*client, seconds(1));
            ASSERT_TRUE(close);
            // 1008 is the WebSocket code for a policy violation, which tells the client that this
            // was a decision and not a network fault.
            EXPECT_EQ(close->close_code, 1008);
            EXPECT_EQ(close->payload, "Session ended");
            // The connection ends once the server has read all the client sent before its close.
            while (client->next_event()) {
            }
        }
        bystander.send_binary(gcs_frame(++marker));
        // The bystander's frame was sent after the forbidden ones, so when it has arrived they
        // have had their chance. It also shows that ending one user's sessions leaves others
        // alone.
        ASSERT_TRUE(fc_receives(marker));
        // Goes through everything received so far, including what the earlier waits skipped.
        for (const auto& received : fc_.received()) {
            if (received.msg_id != 0 || received.sys_id != 255) continue;
            const auto custom_mode = telemetry::mavlink::decode_heartbeat(received).custom_mode;
            EXPECT_NE(custom_mode, after[0]);
            EXPECT_NE(custom_mode, after[1]);
        }
    }
}

// A session token the gate takes for one second more, by its leeway: the socket it opened closes
// when that second has run out.
TEST_F(LiveTelemetryTest, ASocketClosesWhenTheSessionThatOpenedItExpires) {
    run();
    auto claims = test::admin_claims();
    // The token ran out 59 seconds ago. With one second of leeway left, the upgrade still succeeds
    // and the close must follow soon after.
    claims.exp = unix_seconds(system_clock().system_now()) - 59;
    test::WebSocketClient client(server_->port(), std::string(kRelay),
                                 {{"Authorization", "Bearer " + test::session_token(claims)}});
    ASSERT_EQ(client.handshake().status, 101);
    const auto close = close_within(client, seconds(5));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code, 1008);
    // The code is the same as for a session that was ended, so the reason text is what tells the
    // two apart.
    EXPECT_EQ(close->payload, "Session expired");
}

TEST_F(LiveTelemetryTest, StoppedTelemetryRefusesTheUpgradeInPlainTextButStillMintsTokens) {
    // The link is stored as disabled, so the server is up but telemetry never starts.
    run(false);
    const auto reply = upgrade({{"Authorization", admin_bearer()}});
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "telemetry is not running");
    // This refusal is plain text, unlike the JSON errors of the origin checks, so a client must
    // not parse it blindly.
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    const auto minted =
        test::call_as(server_->port(), test::admin_claims(), {.method = "POST", .target = "/api/telemetry/ws-token"});
    // Minting does not depend on the link, so a client can fetch its token before telemetry is
    // started.
    EXPECT_EQ(minted.status, 200);
    EXPECT_EQ(minted.header("Cache-Control"), "no-store");
}

TEST_F(LiveTelemetryTest, StatusAndViewsOpenToAnySessionShowTheFlightControllersFrames) {
    run();
    latch_flight_controller();
    // The status text goes last on purpose: frames are handled in order, so its appearance in the
    // listing shows that the others are done.
    for (const auto& frame :
         {test::heartbeat(1, 3, test::kArmed, 6), test::autopilot_version(4, 5, 1),
          test::gps_raw_int(471234567, 85000000, 410000, 3, 9), test::status_text("Ready to FLY", 6)})
        fc_.send_to(link_port_, frame);

    auto readonly = test::admin_claims();
    // Matches the row that SetUp inserted, so the token belongs to a user who exists with this
    // role.
    readonly.sub = "user-ro";
    readonly.role = "readonly";
    const auto as_readonly = [&](const std::string& target) {
        return test::call_as(server_->port(), readonly, {.target = target});
    };
    // Every frame has been handled once the status text is listed.
    ASSERT_TRUE(test::eventually([&] {
        return !boost::json::parse(as_readonly("/api/telemetry/messages").body).at("messages").as_array().empty();
    }));
    const auto status = boost::json::parse(as_readonly("/api/telemetry/status").body);
    EXPECT_EQ(status.at("state"), "connected");
    EXPECT_EQ(status.at("connected"), true);
    EXPECT_EQ(status.at("gps").at("usable_fix"), true);
    // The name comes from the heartbeat and the number from the version message, so this line
    // needs both frames.
    EXPECT_EQ(status.at("fc_firmware").at("note"), "ArduPlane 4.5.1");

    const auto identity = as_readonly("/api/telemetry/fc-firmware");
    EXPECT_EQ(identity.status, 200);
    EXPECT_EQ(identity.header("Content-Type"), "application/json");
    // The route on its own and the section in the status must give the same object.
    EXPECT_EQ(boost::json::parse(identity.body), status.at("fc_firmware"));

    const auto position = as_readonly("/api/telemetry/position");
    // Positions arrive as integers: 471234567 / 10^7 is 47.1234567, 85000000 / 10^7 is 8.5 and
    // 410000 mm is 410.0 m. Matching the text also pins how the numbers are written, such as the
    // .0.
    EXPECT_TRUE(position.body.starts_with(R"({"lat":47.1234567,"lon":8.5,"alt":410.0,)")) << position.body;
    EXPECT_TRUE(position.body.contains(R"("armed":true,"flight_mode":"FBWB",)")) << position.body;

    const auto messages = boost::json::parse(as_readonly("/api/telemetry/messages").body);
    EXPECT_EQ(messages.at("messages").at(0).at("text"), "Ready to FLY");

    const auto live = boost::json::parse(as_readonly("/api/telemetry/live").body);
    EXPECT_EQ(live.at("position").at("lat"), 47.1234567);
    EXPECT_EQ(live.at("arm_stats").at("armed"), true);
    for (const auto* view : {"/api/telemetry/msg-rates", "/api/telemetry/arm-stats", "/api/telemetry/radio-status"})
        EXPECT_EQ(as_readonly(view).status, 200) << view;
    // The listing of onboard logs is for administrators.
    const auto refused =
        test::call_as(server_->port(), readonly, {.method = "POST", .target = "/api/telemetry/fc-logs/refresh"});
    // The same user who could read every view above is turned away here, so the role decides and
    // not the session.
    EXPECT_EQ(refused.status, 403);
}

// The flight controller answers LOG_REQUEST_LIST with its entries and then sees LOG_REQUEST_END.
TEST_F(LiveTelemetryTest, OnboardLogsAreListedFromTheFlightControllersReplies) {
    run();
    latch_flight_controller();
    struct Case {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;  // id, num_logs
        std::string logs_ids;
        bool empty;
    };
    // The first case sends its entries as 3, 1, 2 and expects 1,2,3, so the answer is sorted by
    // id. In the second a single entry with num_logs 0 means there are no logs, and the list must
    // be empty instead of holding log 0.
    for (const auto& c : std::vector<Case>{{{{3, 3}, {1, 3}, {2, 3}}, "1,2,3", false}, {{{0, 0}}, "", true}}) {
        // The HTTP call below does not return before the listing is finished, so the flight
        // controller has to answer from another thread.
        std::thread flight_controller([&] {
            const auto request = fc_.wait_frame([](const auto& f) { return f.msg_id == 117; });
            // If no request comes the thread just ends, so the join below cannot hang and the
            // reply shows the failure.
            if (!request) return;
            for (const auto& [id, num_logs] : c.entries) fc_.send_to(link_port_, test::log_entry(id, num_logs, 4096));
        });
        const auto reply = test::http_call(server_->port(), {.method = "POST",
                                                             .target = "/api/telemetry/fc-logs/refresh",
                                                             .headers = {{"Authorization", admin_bearer()}}});
        // Comes before the first ASSERT, because destroying a thread that has not been joined
        // terminates the program. It also hands fc_ back to this thread.
        flight_controller.join();
        ASSERT_EQ(reply.status, 200) << reply.body;
        const auto answer = boost::json::parse(reply.body);
        EXPECT_EQ(answer.at("empty"), c.empty);
        // The flight controller was latched with the default ids, system 1 and component 1, and
        // the request must have gone to just those.
        EXPECT_EQ(answer.at("target_system"), 1);
        EXPECT_EQ(answer.at("target_component"), 1);
        // Joins the ids with commas in the order of the answer: "1", then "1,2", then "1,2,3". An
        // empty list leaves the string empty.
        std::string ids;
        for (const auto& log : answer.at("logs").as_array())
            ids += (ids.empty() ? "" : ",") + std::to_string(log.at("id").as_int64());
        EXPECT_EQ(ids, c.logs_ids);
        // Only a list with entries has an element 0 to look at.
        if (!c.empty) {
            // The match ends before the value of the receive time, which differs on every run.
            EXPECT_TRUE(boost::json::serialize(answer.at("logs").at(0))
                            .starts_with(R"({"id":1,"last_log_num":3,"num_logs":3,"received_unix_s":)"));
        }
        // The server has to end the listing in both cases, also when the flight controller had no
        // logs to report.
        EXPECT_TRUE(fc_.wait_frame([](const auto& f) { return f.msg_id == 122; }));
    }
}

}  // namespace
}  // namespace brix
