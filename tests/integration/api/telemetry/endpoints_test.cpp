// The endpoint routes through the real server: the creation rules and their texts, paging,
// deletion, the reachability test and probe against loopback listeners, and the enable switch.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <tuple>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app_log/app_logger.hpp"
#include "db/database.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/telemetry_store.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fc_frames.hpp"
#include "support/loopback_port.hpp"
#include "support/udp_peer.hpp"

namespace brix {
namespace {

// GoogleTest builds a new fixture object for each test, so each test gets its own app_ and can
// count rows and log lines from zero. The helpers work on two sides: call(), create() and probe()
// go through HTTP, while exec(), insert(), stored_count() and telemetry_log() go straight to the
// database, so a result is checked without relying on the route that produced it.
class TelemetryEndpointsTest : public testing::Test {
protected:
    static std::vector<std::pair<std::string, std::string>> headers(const auth::Claims& claims) {
        return {{"Authorization", "Bearer " + test::session_token(claims)}, {"Content-Type", "application/json"}};
    }
    auth::Claims readonly() const { return test::readonly_claims(app_); }
    // The claims default to an admin's, so a test about roles has to pass readonly() itself. A
    // body of std::nullopt means no body, which is not the same as an empty string.
    test::HttpReply call(std::string method, std::string target, std::optional<std::string> body = std::nullopt,
                         const auth::Claims& claims = test::admin_claims()) const {
        return app_.call({.method = std::move(method),
                          .target = std::move(target),
                          .headers = headers(claims),
                          .body = std::move(body)});
    }
    // The body is built by the JSON serializer, so a quote or a tab in a name arrives properly
    // escaped and meets the name rule instead of breaking the parse. The port is 64 bits wide to
    // let a test send values outside the valid range.
    test::HttpReply create(const std::string& name, const std::string& host, std::int64_t port = 14550,
                           const std::string& protocol = "udp") const {
        return call("POST", "/api/telemetry/endpoints",
                    boost::json::serialize(
                        boost::json::object{{"name", name}, {"host", host}, {"port", port}, {"protocol", protocol}}));
    }
    test::HttpReply probe(const std::string& host, int port, const std::string& protocol) const {
        return call(
            "POST", "/api/telemetry/endpoints/probe",
            boost::json::serialize(boost::json::object{{"host", host}, {"port", port}, {"protocol", protocol}}));
    }
    void exec(const std::string& sql) const { app_.services().database->lock()->exec(sql); }
    void insert(const std::string& id, const std::string& host, int port, const std::string& protocol) const {
        exec(
            fmt::format("INSERT INTO telemetry_endpoints (id, name, host, port, protocol) VALUES "
                        "('{0}', 'gcs {0}', '{1}', {2}, '{3}')",
                        id, host, port, protocol));
    }
    int stored_count() const {
        SQLite::Statement count(*app_.services().database->lock(), "SELECT COUNT(*) FROM telemetry_endpoints");
        count.executeStep();
        return count.getColumn(0).getInt();
    }
    // The flush has to come before the query, or a line logged just before might not be in
    // system_logs yet. Lines come back in id order as level, space, message, for example "info
    // Endpoint added: same".
    std::vector<std::string> telemetry_log() const {
        app_.services().app_log->flush();
        std::vector<std::string> lines;
        SQLite::Statement rows(*app_.services().database->lock(),
                               "SELECT level, message FROM system_logs WHERE source = 'telemetry' ORDER BY id");
        while (rows.executeStep()) lines.push_back(rows.getColumn(0).getString() + " " + rows.getColumn(1).getString());
        return lines;
    }
    // at() throws when the key is absent, so a reply that carries no "error" fails the test rather
    // than comparing as an empty text.
    static std::string error_text(const test::HttpReply& reply) {
        return std::string(boost::json::parse(reply.body).at("error").as_string());
    }

    test::AppFixture app_;
};

TEST_F(TelemetryEndpointsTest, CreationRulesAnswerTheirTextsAndStoreNothing) {
    // The message itself contains a double quote and ends in a parenthesis. The raw string closes
    // only at a parenthesis directly followed by a quote, so the first of the two at the end
    // belongs to the text.
    const std::string kName =
        R"(name contains forbidden characters (control chars, <, >, ", ', &, `, line/paragraph separators))";
    const std::string kLoopback = "host cannot be a loopback or unspecified address";
    // A stem: the cases append the name of the range, so they also check which range the address
    // was placed in.
    const std::string kRange = "host is in forbidden range: ";
    const std::string kPrefix = "host is in a forbidden range (loopback/link-local/TEST-NET)";
    struct Case {
        std::string name;
        std::string host;
        std::int64_t port;
        std::string protocol;
        std::string error;
    };
    const Case cases[] = {
        {"", "192.168.1.20", 14550, "udp", "name must be 1-100 characters"},
        {std::string(101, 'n'), "192.168.1.20", 14550, "udp", "name must be 1-100 characters"},
        {"a<b", "192.168.1.20", 14550, "udp", kName},
        {"a\"b", "192.168.1.20", 14550, "udp", kName},
        {"tab\there", "192.168.1.20", 14550, "udp", kName},
        {"c1\u0085", "192.168.1.20", 14550, "udp", kName},
        {"line\u2028", "192.168.1.20", 14550, "udp", kName},
        {"gcs", "", 14550, "udp", "host must be 1-255 characters"},
        {"gcs", std::string(256, 'h'), 14550, "udp", "host must be 1-255 characters"},
        {"gcs", "fe80::1", 14550, "udp",
         "host contains invalid characters (use [bracket] notation for IPv6 addresses)"},
        {"gcs", "gcs_laptop", 14550, "udp",
         "host contains invalid characters (use [bracket] notation for IPv6 addresses)"},
        {"gcs", "[fe80::1%eth0]", 14550, "udp", "host contains invalid characters"},
        {"gcs", "LOCALHOST", 14550, "udp", kLoopback},
        {"gcs", "[::1]", 14550, "udp", kLoopback},
        {"gcs", "[::ffff:127.0.0.9]", 14550, "udp", kLoopback},
        {"gcs", "0.0.0.0", 14550, "udp", kLoopback},
        {"gcs", "127.0.0.2", 14550, "udp", kRange + "loopback (127/8)"},
        {"gcs", "127.example", 14550, "udp", kPrefix},
        {"gcs", "255.255.255.255", 14550, "udp", kRange + "reserved (240.0.0.0/4)"},
        {"gcs", "224.0.0.1", 14550, "udp", kRange + "multicast (224.0.0.0/4)"},
        {"gcs", "0.1.2.3", 14550, "udp", kRange + "unspecified (0.0.0.0/8)"},
        {"gcs", "169.254.1.1", 14550, "udp", kRange + "link-local (169.254/16)"},
        {"gcs", "192.0.2.7", 14550, "udp", kRange + "TEST-NET-1 (192.0.2/24)"},
        {"gcs", "198.51.100.7", 14550, "udp", kRange + "TEST-NET-2 (198.51.100/24)"},
        {"gcs", "203.0.113.7", 14550, "udp", kRange + "TEST-NET-3 (203.0.113/24)"},
        // Spellings of loopback that the resolver reads as addresses.
        {"gcs", "localhost.", 14550, "udp", kLoopback},
        {"gcs", "ground.localhost", 14550, "udp", kLoopback},
        {"gcs", "[::ffff:7f00:1]", 14550, "udp", kLoopback},
        {"gcs", "[0:0:0:0:0:0:0:1]", 14550, "udp", kLoopback},
        {"gcs", "[::ffff:e000:1]", 14550, "udp", kRange + "multicast (224.0.0.0/4)"},
        {"gcs", "2130706433", 14550, "udp", kRange + "loopback (127/8)"},
        {"gcs", "0x7f.1", 14550, "udp", kRange + "loopback (127/8)"},
        {"gcs", "017700000001", 14550, "udp", kRange + "loopback (127/8)"},
        {"gcs", "127.1", 14550, "udp", kPrefix},
        {"gcs", "0", 14550, "udp", kRange + "unspecified (0.0.0.0/8)"},
        {"gcs", "192.168.1.20", 0, "udp", "port must be between 1 and 65535"},
        {"gcs", "192.168.1.20", 65536, "udp", "port must be between 1 and 65535"},
        {"gcs", "192.168.1.20", -1, "udp", "port must be between 1 and 65535"},
        {"gcs", "192.168.1.20", 14550, "UDP", "protocol must be 'udp' or 'tcp'"},
        {"gcs", "192.168.1.20", 14550, "serial", "protocol must be 'udp' or 'tcp'"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports all the
    // cases that fail.
    for (const auto& c : cases) {
        const auto reply = create(c.name, c.host, c.port, c.protocol);
        EXPECT_EQ(reply.status, 400) << c.host << " " << reply.body;
        EXPECT_EQ(error_text(reply), c.error) << c.name << " " << c.host;
    }
    // One check after the loop is enough: a row or log line left by an earlier case would still be
    // there.
    EXPECT_EQ(stored_count(), 0);
    EXPECT_TRUE(telemetry_log().empty());
}

TEST_F(TelemetryEndpointsTest, AcceptedEndpointsAreStoredAsSentAndEnabled) {
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant. regex_match needs the whole string to fit, so extra characters or capital letters
    // fail.
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // One hundred characters of two bytes each, 200 bytes in all. The name is accepted only if the
    // limit of 100 counts characters and not bytes.
    std::string two_byte;
    for (int i = 0; i < 100; ++i) two_byte += "\xc3\xa9";
    struct Case {
        std::string name;
        std::string host;
        std::string protocol;
    };
    // The last two cases are identical on purpose: neither name nor address has to be unique, and
    // each request makes its own row. The capitals in "GCS.Example" show that the host is not
    // lowered before it is stored.
    const Case cases[] = {
        {"gcs one", "[fe80::1]", "udp"},       {std::string(100, 'n'), "192.168.1.20", "udp"},
        {two_byte, "gcs-laptop.local", "tcp"}, {"same", "GCS.Example", "udp"},
        {"same", "GCS.Example", "udp"},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        const auto reply = create(c.name, c.host, 14550, c.protocol);
        // This has to stop the test on failure, because the ids are used by index below and a
        // skipped one would shift or shorten the vector.
        ASSERT_EQ(reply.status, 201) << c.host << " " << reply.body;
        const auto id = std::string(boost::json::parse(reply.body).at("id").as_string());
        EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
        EXPECT_EQ(reply.body, R"({"id":")" + id + R"("})");
        ids.push_back(id);
    }
    EXPECT_NE(ids[3], ids[4]);
    const auto listed = boost::json::parse(call("GET", "/api/telemetry/endpoints").body).as_object();
    ASSERT_EQ(listed.at("total").as_int64(), 5);
    const auto& endpoints = listed.at("endpoints").as_array();
    // A Boost.JSON object keeps its keys in the order they were parsed, so serializing it again
    // still checks the key order the server sent. The ids are random, so finding ids[0] in first
    // place also shows that the list follows creation order and not id order.
    EXPECT_EQ(boost::json::serialize(endpoints.at(0)),
              R"({"drops":0,"enabled":true,"errors":0,"host":"[fe80::1]","id":")" + ids[0] +
                  R"(","last_error_unix_s":0,"last_receive_unix_s":0,"last_send_unix_s":0,"name":"gcs one",)"
                  R"("packets_received":0,"packets_sent":0,"port":14550,"protocol":"udp"})");
    EXPECT_EQ(endpoints.at(2).at("name"), two_byte.c_str());
    EXPECT_EQ(endpoints.at(3).at("host"), "GCS.Example");
    EXPECT_EQ(telemetry_log(), (std::vector<std::string>{
                                   "info Endpoint added: gcs one",
                                   "info Endpoint added: " + std::string(100, 'n'),
                                   "info Endpoint added: " + two_byte,
                                   "info Endpoint added: same",
                                   "info Endpoint added: same",
                               }));
}

// With 205 rows the table is just larger than the largest page of 200, so both the cap and a short
// last page can be seen.
TEST_F(TelemetryEndpointsTest, ListPagesWithBoundedLimits) {
    // The number is padded to three digits so that the ids sort the same way as text and as
    // numbers, and row i can be named as "id-" plus i.
    for (int i = 0; i < 205; ++i) insert(fmt::format("id-{:03}", i), "10.0.0.1", 14550 + i, "udp");
    struct Case {
        std::string query;
        std::size_t count;
        std::int64_t limit;
        std::int64_t offset;
        std::string first_id;
    };
    // Out-of-range limits are adjusted, not refused: 0 becomes 1 and 500 becomes 200, and the
    // reply states the limit actually used. %2B decodes to a plus sign, so "+3" is read as 3.
    // Offset 200 with limit 10 gives 205 - 200 = 5 rows. Offset 4000000000 does not fit a signed
    // 32-bit integer and must still come back unchanged.
    const Case cases[] = {
        {"", 50, 50, 0, "id-000"},
        {"?limit=0", 1, 1, 0, "id-000"},
        {"?limit=500", 200, 200, 0, "id-000"},
        {"?limit=%2B3&offset=10", 3, 3, 10, "id-010"},
        {"?offset=200&limit=10", 5, 10, 200, "id-200"},
        {"?offset=205", 0, 50, 205, ""},
        {"?offset=4000000000", 0, 50, 4000000000, ""},
    };
    for (const auto& c : cases) {
        // Listing is done with read-only claims, which shows that this route does not need an
        // admin, unlike the routes that change something.
        const auto reply = call("GET", "/api/telemetry/endpoints" + c.query, std::nullopt, readonly());
        ASSERT_EQ(reply.status, 200) << c.query;
        const auto page = boost::json::parse(reply.body).as_object();
        EXPECT_EQ(page.at("endpoints").as_array().size(), c.count) << c.query;
        EXPECT_EQ(page.at("limit").as_int64(), c.limit) << c.query;
        EXPECT_EQ(page.at("offset").as_int64(), c.offset) << c.query;
        EXPECT_EQ(page.at("total").as_int64(), 205) << c.query;
        // A page past the end has no first element to look at.
        if (c.count > 0) {
            EXPECT_EQ(page.at("endpoints").as_array().at(0).at("id"), c.first_id.c_str()) << c.query;
        }
        EXPECT_TRUE(reply.body.starts_with(R"({"endpoints":[)")) << c.query;
    }
    // These are refused rather than adjusted: a negative number, text, an empty value, an unknown
    // key and a repeated key.
    for (const char* query : {"?limit=-1", "?limit=abc", "?limit=", "?page=2", "?limit=1&limit=2"}) {
        EXPECT_EQ(call("GET", std::string("/api/telemetry/endpoints") + query).status, 400) << query;
    }
    EXPECT_EQ(app_.get("/api/telemetry/endpoints").status, 401);
}

TEST_F(TelemetryEndpointsTest, BodiesAreReadBeforeTheRoleAndChangesNeedAnAdmin) {
    // The caller may not create endpoints, yet gets 400 and not 403, which proves the order of the
    // checks. The bodies have an extra key, a missing key, a port too large to be read and a
    // repeated key. 3000000000 is above the signed 32-bit maximum of 2147483647 and fails while
    // the JSON is read; 65536 gets past that and meets the port rule instead.
    for (const char* body : {R"({"name":"a","host":"10.0.0.1","port":1,"protocol":"udp","extra":1})",
                             R"({"name":"a","host":"10.0.0.1","port":1})",
                             R"({"name":"a","host":"10.0.0.1","port":3000000000,"protocol":"udp"})",
                             R"({"name":"a","name":"b","host":"10.0.0.1","port":1,"protocol":"udp"})"}) {
        const auto reply = call("POST", "/api/telemetry/endpoints", body, readonly());
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_TRUE(reply.error().starts_with("Json deserialize error: ")) << reply.body;
    }
    // The row must exist, so that a 403 below cannot be confused with the answer for an unknown
    // id.
    insert("e1", "10.0.0.1", 14550, "udp");
    const auto ro = readonly();
    EXPECT_EQ(
        call("POST", "/api/telemetry/endpoints", R"({"name":"a","host":"10.0.0.1","port":1,"protocol":"udp"})", ro)
            .status,
        403);
    EXPECT_EQ(call("DELETE", "/api/telemetry/endpoints/e1", std::nullopt, ro).status, 403);
    EXPECT_EQ(call("POST", "/api/telemetry/endpoints/e1/test", std::nullopt, ro).status, 403);
    EXPECT_EQ(call("POST", "/api/telemetry/endpoints/probe", R"({"host":"x","port":1,"protocol":"udp"})", ro).status,
              403);
    EXPECT_EQ(call("PATCH", "/api/telemetry/endpoints/e1/enabled", R"({"enabled":false})", ro).status, 403);
    // The same caller with port 1 got 403, so 70000 is refused while the body is read. The probe
    // body is stricter here than the creation body, where 65536 is read and only then refused by a
    // rule.
    EXPECT_EQ(
        call("POST", "/api/telemetry/endpoints/probe", R"({"host":"x","port":70000,"protocol":"udp"})", ro).status,
        400);
    EXPECT_EQ(call("PATCH", "/api/telemetry/endpoints/e1/enabled", R"({"enabled":"no"})", ro).status, 400);
    // The count is still the one inserted row: no POST added to it and the refused DELETE did not
    // remove it.
    EXPECT_EQ(stored_count(), 1);
    EXPECT_TRUE(telemetry_log().empty());
}

TEST_F(TelemetryEndpointsTest, DeleteAndEnableFindTheRowOrAnswer404) {
    insert("e1", "10.0.0.1", 14550, "udp");
    EXPECT_EQ(call("PATCH", "/api/telemetry/endpoints/e1/enabled", R"({"enabled":false})").body,
              R"({"enabled":false,"status":"ok"})");
    const auto listed = boost::json::parse(call("GET", "/api/telemetry/endpoints").body);
    EXPECT_EQ(listed.at("endpoints").at(0).at("enabled"), false);
    EXPECT_EQ(call("PATCH", "/api/telemetry/endpoints/e1/enabled", R"({"enabled":true})").body,
              R"({"enabled":true,"status":"ok"})");
    const auto missing = call("PATCH", "/api/telemetry/endpoints/nope/enabled", R"({"enabled":true})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"Endpoint not found"})");

    const auto deleted = call("DELETE", "/api/telemetry/endpoints/e1");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, R"({"status":"ok"})");
    // The second delete gets 404 because the first really removed the row.
    const auto again = call("DELETE", "/api/telemetry/endpoints/e1");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, R"({"error":"Endpoint not found"})");
    // Five changes were requested and three are logged: the two that answered 404 leave no line.
    EXPECT_EQ(telemetry_log(), (std::vector<std::string>{"info Endpoint e1 disabled", "info Endpoint e1 enabled",
                                                         "info Endpoint deleted: e1"}));
}

// One peer plays the flight controller and two play ground stations. Positions sent to the link
// should reach just the stations that are stored and enabled at that moment, without the link
// being restarted.
TEST_F(TelemetryEndpointsTest, DeletingOrDisablingActsOnTheRunningLinkAtOnce) {
    test::UdpPeer fc, deleted, toggled;
    insert("gone", "127.0.0.1", deleted.port(), "udp");
    insert("toggled", "127.0.0.1", toggled.port(), "udp");
    const auto link_port = test::free_udp_port();
    telemetry::TelemetryConfig config;
    config.connection_type = "udp";
    config.udp_bind_port = link_port;
    auto& telemetry = *app_.services().telemetry;
    // start() is handed the list as it stands now. The later changes go only through the routes,
    // so what the stations receive shows whether those routes update the running link as well as
    // the table.
    const auto stored = telemetry::load_endpoints(*app_.services().database->lock());
    ASSERT_TRUE(stored);
    ASSERT_TRUE(telemetry.start(config, *stored));
    // Each position carries its own latitude, so a station shows which of them it was sent.
    int sent = 0;
    const auto position = [&] {
        fc.send_to(link_port, test::global_position_int(++sent, 5, 7));
        return sent;
    };
    // Waits for the one position with this latitude. Earlier positions may still be waiting in the
    // station's socket, so matching on the message type alone could take an old frame for the new
    // one.
    const auto got = [](test::UdpPeer& station, int lat, std::chrono::milliseconds deadline) {
        return station
            .wait_frame(
                [&](const auto& frame) {
                    std::int32_t value = 0;
                    std::memcpy(&value, frame.payload.data() + 4, sizeof value);  // after time_boot_ms
                    return frame.msg_id == telemetry::mavlink::msg_id::kGlobalPositionInt && value == lat;
                },
                deadline)
            .has_value();
    };
    // Each attempt sends a new position, because a datagram sent before the link is ready would
    // simply be lost and waiting longer for it would not help.
    ASSERT_TRUE(test::eventually([&] { return got(deleted, position(), std::chrono::milliseconds(200)); }));

    ASSERT_EQ(call("DELETE", "/api/telemetry/endpoints/gone").status, 200);
    auto lat = position();
    // This check goes first on purpose: once the remaining station has the position, the link has
    // handled it, so the short wait for the deleted station is a meaningful silence.
    EXPECT_TRUE(got(toggled, lat, std::chrono::seconds(10)));
    EXPECT_FALSE(got(deleted, lat, std::chrono::milliseconds(300)));

    ASSERT_EQ(call("PATCH", "/api/telemetry/endpoints/toggled/enabled", R"({"enabled":false})").status, 200);
    lat = position();
    EXPECT_FALSE(got(toggled, lat, std::chrono::milliseconds(300)));
    const auto listed = boost::json::parse(call("GET", "/api/telemetry/endpoints").body);
    // The other row is deleted, so index 0 is the toggled endpoint. It has already received a
    // position, so 0 shows that its earlier count is not carried over while it is disabled.
    EXPECT_EQ(listed.at("endpoints").at(0).at("packets_sent"), 0);

    ASSERT_EQ(call("PATCH", "/api/telemetry/endpoints/toggled/enabled", R"({"enabled":true})").status, 200);
    lat = position();
    EXPECT_TRUE(got(toggled, lat, std::chrono::seconds(10)));
    ASSERT_TRUE(telemetry.stop());
}

TEST_F(TelemetryEndpointsTest, ADatabaseFailureIsTheServersFaultNotAMissingEndpoint) {
    // Without the table, statements on it fail instead of matching no rows. The id e1 never
    // existed, so a handler that took the failure for an empty result would answer "not found"
    // rather than 500.
    exec("DROP TABLE telemetry_endpoints");
    for (const auto& [method, target, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/api/telemetry/endpoints", ""},
             {"POST", "/api/telemetry/endpoints", R"({"name":"a","host":"10.0.0.1","port":1,"protocol":"udp"})"},
             {"DELETE", "/api/telemetry/endpoints/e1", ""},
             {"POST", "/api/telemetry/endpoints/e1/test", ""},
             {"PATCH", "/api/telemetry/endpoints/e1/enabled", R"({"enabled":true})"},
         }) {
        // An empty string in the table above stands for no body, so GET and DELETE are sent
        // without one.
        const auto reply = call(method, target, body.empty() ? std::nullopt : std::optional(body));
        EXPECT_EQ(reply.status, 500) << method << " " << target;
        // The client gets a fixed text and nothing of the database's own message.
        EXPECT_EQ(reply.body, R"({"error":"Internal server error"})") << method << " " << target;
    }
}

TEST_F(TelemetryEndpointsTest, StoredEndpointsAreTestedAsStored) {
    // The port holders and the station stay alive until the test ends, so their port numbers keep
    // the state the test needs while the server connects to them.
    const test::LoopbackPort listening(test::LoopbackPort::Kind::kListening);
    const test::LoopbackPort closed(test::LoopbackPort::Kind::kClosed);
    const test::UdpPeer station;
    insert("tcp-up", "127.0.0.1", listening.port(), "tcp");
    insert("tcp-down", "127.0.0.1", closed.port(), "tcp");
    insert("udp", "127.0.0.1", station.port(), "udp");
    insert("udp6", "[::1]", station.port(), "udp");
    insert("named", "localhost", station.port(), "udp");
    const auto up = boost::json::parse(call("POST", "/api/telemetry/endpoints/tcp-up/test").body);
    EXPECT_EQ(boost::json::serialize(up),
              fmt::format(R"({{"message":"TCP reachable at 127.0.0.1:{}","name":"gcs tcp-up","ok":true}})",
                          listening.port()));
    const auto down = boost::json::parse(call("POST", "/api/telemetry/endpoints/tcp-down/test").body);
    EXPECT_EQ(down.at("ok"), false);
    // Only the beginning is compared, since the part after the colon is the reason for the
    // failure.
    EXPECT_TRUE(std::string(down.at("message").as_string())
                    .starts_with(fmt::format("TCP connect to 127.0.0.1:{} timed out / refused: ", closed.port())))
        << down;
    // The message contains a closing parenthesis right before a quote, which would end a plain raw
    // string; the delimiter j prevents that. Braces are doubled because fmt reads single ones as
    // placeholders.
    EXPECT_EQ(call("POST", "/api/telemetry/endpoints/udp/test").body,
              fmt::format(R"j({{"message":"UDP packet dispatched to 127.0.0.1:{} (no ACK — probe only)",)j"
                          R"("name":"gcs udp","ok":true}})",
                          station.port()));
    // An IPv6 endpoint is tested from an IPv6 socket.
    EXPECT_EQ(boost::json::parse(call("POST", "/api/telemetry/endpoints/udp6/test").body).at("message"),
              fmt::format("UDP packet dispatched to [::1]:{} (no ACK — probe only)", station.port()).c_str());
    // A stored name is judged by where it leads.
    const auto named = boost::json::parse(call("POST", "/api/telemetry/endpoints/named/test").body);
    EXPECT_EQ(named.at("ok"), false);
    EXPECT_TRUE(std::string(named.at("message").as_string()).starts_with("host ")) << named;

    const auto missing = call("POST", "/api/telemetry/endpoints/nope/test");
    // An unknown id gives 400 here, with a lower-case text, whereas deleting and enabling answer
    // 404.
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, R"({"error":"endpoint not found"})");
    EXPECT_TRUE(telemetry_log().empty());
}

TEST_F(TelemetryEndpointsTest, ProbeChecksTypedEndpoints) {
    const test::LoopbackPort listening(test::LoopbackPort::Kind::kListening);
    const test::LoopbackPort silent(test::LoopbackPort::Kind::kSilent);
    const auto port = listening.port();
    struct Case {
        std::string host;
        int port;
        std::string protocol;
        int status;
        std::string body;
    };
    // The probe is more lenient than creation: the protocol may be in any case, blanks around the
    // host are dropped, U+3000 included, ::1 needs no brackets, and loopback is allowed. A refused
    // range or an unknown protocol is a result, so it comes as 200 with ok false; a blank host or
    // port 0 is a bad request. The row with both a blank host and port 0 shows that the host is
    // checked first.
    const Case cases[] = {
        {"127.0.0.1", port, "TCP", 200,
         fmt::format(R"({{"message":"TCP reachable at 127.0.0.1:{}","ok":true}})", port)},
        {" \t127.0.0.1\u3000", port, "tcp", 200,
         fmt::format(R"({{"message":"TCP reachable at 127.0.0.1:{}","ok":true}})", port)},
        {"::1", 9, "UDP", 200, R"j({"message":"UDP packet dispatched to [::1]:9 (no ACK — probe only)","ok":true})j"},
        {"127.0.0.1", 9, "Serial", 200, R"j({"message":"unknown protocol: serial","ok":false})j"},
        {"224.0.0.1", 9, "udp", 200,
         R"j({"message":"host is in forbidden range: multicast (224.0.0.0/4)","ok":false})j"},
        {"255.255.255.255", 9, "udp", 200,
         R"j({"message":"host is in forbidden range: reserved (240.0.0.0/4)","ok":false})j"},
        {"[ff02::1]", 9, "udp", 200, R"j({"message":"host is in forbidden range: multicast (ff00::/8)","ok":false})j"},
        {"   ", 0, "udp", 400, R"({"error":"host is required"})"},
        {"127.0.0.1", 0, "udp", 400, R"({"error":"port must be 1..=65535"})"},
    };
    for (const auto& c : cases) {
        const auto reply = probe(c.host, c.port, c.protocol);
        EXPECT_EQ(reply.status, c.status) << c.host;
        EXPECT_EQ(reply.body, c.body) << c.host;
    }
    // A peer that drops the connection attempt is given up on at the limit.
    EXPECT_EQ(probe("127.0.0.1", silent.port(), "tcp").body,
              fmt::format(R"({{"message":"TCP connect to 127.0.0.1:{} timed out / refused: {}","ok":false}})",
                          silent.port(), std::strerror(ETIMEDOUT)));
    EXPECT_TRUE(telemetry_log().empty());
}

}  // namespace
}  // namespace brix
