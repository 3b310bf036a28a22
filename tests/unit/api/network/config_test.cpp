#include "api/network/config.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "api/network/ddns.hpp"
#include "db/database.hpp"
#include "services/network/network_config.hpp"
#include "support/log_capture.hpp"
#include "support/network_api_fixture.hpp"

namespace brix::api {
namespace {

// Shown instead of a stored secret; a client that sends it back asks to keep what is stored. It is
// a std::string so that + can join it to the raw literals below.
const std::string kMask(network::kPasswordMask);

class NetworkConfigRoutes : public testing::Test {
protected:
    // Recording has to be on before the first request, because curl gets its url and user lines on
    // standard input and last_stdin reads them back from there.
    NetworkConfigRoutes() { net_.fakes().record_stdin("curl"); }

    // The default caller is a trusted viewer, so a plain get() also shows that reading needs no
    // administrator.
    http::Response get(std::optional<auth::Claims> claims = test::trusted_viewer_claims()) {
        return net_.call(get_network_config, {.claims = claims});
    }
    // Takes the body as text, not as a JSON object, so that tests can send duplicate members and
    // input that does not parse.
    http::Response put(const std::string& body, std::optional<auth::Claims> claims = admin()) {
        return net_.call(update_network_config, {.method = "PUT", .claims = claims, .json_body = body});
    }
    http::Response trigger(std::optional<auth::Claims> claims = admin()) {
        return net_.call(trigger_ddns_update, {.method = "POST", .claims = claims});
    }
    static auth::Claims admin() { return test::NetworkApiFixture::admin(); }
    void execute(const std::string& sql) { net_.api().database().lock()->exec(sql); }
    // Returns the column as text, with SQL NULL as the word "NULL" to keep it apart from an empty
    // string. The name is pasted into the statement, so pass a plain column name.
    std::string stored(const std::string& column) {
        SQLite::Statement row(*net_.api().database().lock(), "SELECT " + column + " FROM network_config WHERE id = 1");
        row.executeStep();
        return row.getColumn(0).isNull() ? "NULL" : row.getColumn(0).getString();
    }
    static std::string body_of(const http::Response& response) { return test::body_of(response); }

    // Has to stay above the references below: members are initialised in declaration order, and
    // each of them is bound to a part of this fixture.
    test::NetworkApiFixture net_;
    const test::FakeHelpers& fakes_ = net_.fakes();
    test::ApiFixture const& api_ = net_.api();
    test::ManualClock& clock_ = net_.clock();
    ddns::UpdateTimes& times_ = net_.ddns_times();
};

// The body is compared as text, so the alphabetical member order counts too. Account fields that
// are not set read as null, while update times without an update read as 0.
TEST_F(NetworkConfigRoutes, AFreshDeviceAnswersTheSeededRow) {
    const auto response = get();
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(body_of(response),
              R"({"ddns_hostname":null,"ddns_last_attempt_unix":0,"ddns_last_success_unix":0,"ddns_password":null,)"
              R"("ddns_provider":null,"ddns_username":null,"dynamic_dns_enabled":false,"interface":"eth0"})");
}

// The user name is masked for duckdns, where it is the token, and shown for noip. An empty secret
// stays empty and NULL stays null, so a client can tell "none stored" from "hidden".
TEST_F(NetworkConfigRoutes, SecretsAreMasked) {
    // The first three strings are SQL literals with their own quotes, which lets a case pass NULL
    // as well as text.
    struct Case {
        std::string provider, username, password;
        boost::json::value shown_username, shown_password;
    };
    const Case cases[] = {
        {"'duckdns'", "'tok'", "'pw'", boost::json::value(kMask), boost::json::value(kMask)},
        {"'duckdns'", "''", "''", "", ""},
        {"'noip'", "'user'", "'pw'", "user", boost::json::value(kMask)},
        {"NULL", "NULL", "NULL", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The flag is stored as 5 and has to read as true: a nonzero value other than 1 counts as
        // enabled too.
        execute("UPDATE network_config SET dynamic_dns_enabled = 5, ddns_provider = " + c.provider +
                ", ddns_username = " + c.username + ", ddns_password = " + c.password);
        const auto answer = test::json_of(get()).as_object();
        EXPECT_EQ(answer.at("ddns_username"), c.shown_username) << c.provider << c.username;
        EXPECT_EQ(answer.at("ddns_password"), c.shown_password) << c.password;
        EXPECT_EQ(answer.at("dynamic_dns_enabled"), true);
    }
}

// The mask, null and a missing member all keep the stored password, so a client can send back what
// it has read. An empty string clears it, and other text replaces it.
TEST_F(NetworkConfigRoutes, TheStoredPasswordStaysUnlessANewOneIsSent) {
    struct Case {
        std::string password_member;  // "" leaves the member out
        std::string stored;
    };
    const Case cases[] = {
        {R"(,"ddns_password":")" + kMask + R"(")", "old"},
        {R"(,"ddns_password":null)", "old"},
        {"", "old"},
        {R"(,"ddns_password":"")", ""},
        {R"(,"ddns_password":"new")", "new"},
    };
    for (const auto& c : cases) {
        // Put back in each round, since the last two cases change the password.
        execute("UPDATE network_config SET ddns_password = 'old'");
        const auto response = put(R"({"interface":"eth1","dynamic_dns_enabled":false)" + c.password_member + "}");
        EXPECT_EQ(response.status(), 200) << c.password_member;
        EXPECT_EQ(body_of(response), R"({"status":"ok"})");
        EXPECT_EQ(stored("ddns_password"), c.stored) << c.password_member;
        EXPECT_EQ(stored("interface"), "eth1");
    }
    EXPECT_TRUE(fakes_.calls("curl").empty());
    // The parentheses choose the count constructor: five cases, so five copies of the same line,
    // one for each accepted PUT.
    EXPECT_EQ(api_.app_log_lines("network"), std::vector<std::string>(std::size(cases), "info Network config updated"));
}

// The mask has to be replaced by the stored token before the update starts; otherwise the provider
// would be sent the mask as a token.
TEST_F(NetworkConfigRoutes, AMaskedDuckDnsTokenKeepsTheStoredOneAndIsWhatTheUpdateSends) {
    execute("UPDATE network_config SET ddns_provider = 'duckdns', ddns_username = 'stored-token'");
    fakes_.set_stdout("curl", "OK");
    const auto response = put(R"({"interface":"eth0","dynamic_dns_enabled":true,"ddns_provider":"duckdns",)"
                              R"("ddns_hostname":"myhost.duckdns.org","ddns_username":")" +
                              kMask + R"("})");
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(stored("ddns_username"), "stored-token");
    // The host goes out without its suffix: myhost.duckdns.org becomes domains=myhost.
    EXPECT_EQ(fakes_.last_stdin("curl"),
              R"(url = "https://duck.example/update?domains=myhost&token=stored-token&ip=")");

    // For the other providers the user name is no secret: the mask is a name like any other.
    fakes_.set_stdout("curl", "good");
    EXPECT_EQ(put(R"({"interface":"eth0","dynamic_dns_enabled":true,"ddns_provider":"noip",)"
                  R"("ddns_hostname":"a.example","ddns_username":")" +
                  kMask + R"("})")
                  .status(),
              200);
    EXPECT_EQ(stored("ddns_username"), kMask);
}

// The checks run in the order interface, provider, host given, host no IP address, host public,
// user name, and the first failure answers. Cases with two faults show the order: "eth 0" with
// provider "bad" gets the interface text.
TEST_F(NetworkConfigRoutes, ValidationRunsInOrderWithItsTexts) {
    const std::string interface_text =
        "interface must be non-empty and contain only alphanumeric characters, dots, hyphens, or underscores";
    const std::string provider_text = "ddns_provider must be one of: noip, duckdns, dynu, freedns";
    const std::string ip_text = "ddns_hostname must be a domain name, not an IP address";
    const std::string public_text = "ddns_hostname must be a valid public domain name";
    const std::string username_text = "ddns_username (or token for DuckDNS) is required";
    struct Case {
        std::string members;  // after "dynamic_dns_enabled":true
        std::string error;    // "" when accepted
    };
    // Stops after the colon so that each case can append its own host value, quotes included.
    const std::string host = R"(,"ddns_provider":"noip","ddns_hostname":)";
    const Case cases[] = {
        {R"(,"interface":"")", interface_text},
        {R"(,"interface":"eth 0","ddns_provider":"bad")", interface_text},
        {R"(,"interface":"a/b")", interface_text},
        {R"(,"interface":"\u00e9th0")", interface_text},
        {R"(,"interface":"eth0")", provider_text},
        {R"(,"interface":"eth0","ddns_provider":"DuckDNS","ddns_hostname":"1.2.3.4")", provider_text},
        {R"(,"interface":"eth0","ddns_provider":"noip")", "ddns_hostname is required"},
        {R"(,"interface":"eth0")" + host + R"("")", "ddns_hostname is required"},
        {R"(,"interface":"eth0")" + host + R"("192.168.1.1")", ip_text},
        {R"(,"interface":"eth0")" + host + R"("fe80::1")", ip_text},
        {R"(,"interface":"eth0")" + host + R"("nodot")", public_text},
        {R"(,"interface":"eth0")" + host + R"("drone.local")", public_text},
        {R"(,"interface":"eth0")" + host + R"("LocalHost")", public_text},
        {R"(,"interface":"eth0")" + host + R"("drone.example")", username_text},
        {R"(,"interface":"eth0")" + host + R"("drone.example","ddns_username":"")", username_text},
        {R"(,"interface":"eth0")" + host + R"("DRONE.LOCAL","ddns_username":"u")", ""},
        {R"(,"interface":"eth0")" + host + R"("1.2.3","ddns_username":"u")", ""},
        {R"(,"interface":"a.b-c_D9)" + std::string(300, 'x') + R"(")" + host + R"("d.example","ddns_username":"u")",
         ""},
    };
    // Lets the provider accept. The accepted cases expect 200, and a refused update would turn
    // that into 207.
    fakes_.set_stdout("curl", "good");
    for (const auto& c : cases) {
        const auto response = put(R"({"dynamic_dns_enabled":true)" + c.members + "}");
        if (c.error.empty()) {
            EXPECT_EQ(response.status(), 200) << c.members;
        } else {
            EXPECT_EQ(response.status(), 400) << c.members;
            EXPECT_EQ(test::error_of(response), c.error) << c.members;
        }
    }
    // One run for each of the three accepted cases; the fifteen refused ones end before curl
    // starts.
    EXPECT_EQ(fakes_.calls("curl").size(), 3u);
}

// The same provider and host would be refused with the flag on. The missing user name is stored as
// NULL, and no update is started.
TEST_F(NetworkConfigRoutes, WithDynamicDnsOffTheAccountIsStoredUnchecked) {
    const auto response = put(R"({"interface":"wlan0","dynamic_dns_enabled":false,"ddns_provider":"other",)"
                              R"("ddns_hostname":"10.0.0.1"})");
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(stored("ddns_provider"), "other");
    EXPECT_EQ(stored("ddns_hostname"), "10.0.0.1");
    EXPECT_EQ(stored("ddns_username"), "NULL");
    EXPECT_TRUE(fakes_.calls("curl").empty());
}

// Missing, duplicate and wrongly typed members are refused while the body is read, which happens
// before the role is looked at.
TEST_F(NetworkConfigRoutes, TheBodyReaderRefusesBeforeAnythingElse) {
    const std::string cases[] = {
        R"({"dynamic_dns_enabled":false})",
        R"({"interface":"eth0"})",
        R"({"interface":"eth0","interface":"eth1","dynamic_dns_enabled":false})",
        R"({"interface":7,"dynamic_dns_enabled":false})",
        R"({"interface":"eth0","dynamic_dns_enabled":"yes"})",
        R"([])",
        R"(not json)",
    };
    for (const auto& body : cases) {
        // A viewer gets the reader's answer, not the role check's.
        const auto response = put(body, test::trusted_viewer_claims());
        EXPECT_EQ(response.status(), 400) << body;
        EXPECT_TRUE(test::error_of(response).starts_with("Json deserialize error: ")) << body_of(response);
    }
    // Unknown members such as mtu are ignored here, whereas the same route refuses a duplicate of
    // a known one.
    EXPECT_EQ(put(R"({"interface":"eth2","dynamic_dns_enabled":false,"mtu":1500})").status(), 200);
    EXPECT_EQ(stored("interface"), "eth2");
}

TEST_F(NetworkConfigRoutes, OnlyAdministratorsChangeIt) {
    for (const auto& claims : {test::trusted_viewer_claims(), test::claims_for("ro", "ro", "readonly")}) {
        const auto response = put(R"({"interface":"eth9","dynamic_dns_enabled":false})", claims);
        EXPECT_EQ(response.status(), 403);
        EXPECT_EQ(test::error_of(response), "Admin access required");
        EXPECT_EQ(trigger(claims).status(), 403);
    }
    EXPECT_EQ(stored("interface"), "eth0");
}

// The record is saved before the provider is asked, so a refusal leaves the new settings in place
// and answers 207 instead of an error. The attempt time moves on; the success time does not.
TEST_F(NetworkConfigRoutes, ARefusedUpdateSavesTheRecordAndAnswersPartial) {
    test::LogCapture log("brix_server::api::network");
    fakes_.set_stdout("curl", "badauth");
    // Set directly in the state the handlers share, so that the last check can tell "kept" from
    // "reset to 0".
    times_.last_success_unix = 11;
    clock_.advance(std::chrono::seconds(100));
    const auto response = put(R"({"interface":"eth0","dynamic_dns_enabled":true,"ddns_provider":"dynu",)"
                              R"("ddns_hostname":"d.example","ddns_username":"drone-user","ddns_password":"pw-1"})");
    EXPECT_EQ(response.status(), 207);
    EXPECT_EQ(body_of(response), R"({"message":"Config saved but DDNS update failed","status":"partial"})");
    // The provider's word "badauth" goes to the log, while the answer just says that the update
    // failed.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error DDNS update failed: DDNS update failed: badauth"});
    const auto after = test::json_of(get()).as_object();
    EXPECT_EQ(after.at("ddns_hostname"), "d.example");
    EXPECT_EQ(after.at("ddns_last_attempt_unix"), unix_seconds(clock_.system_now()));
    EXPECT_EQ(after.at("ddns_last_success_unix"), 11);
}

TEST_F(NetworkConfigRoutes, TriggeredUpdateNeedsACompleteEnabledAccount) {
    struct Case {
        std::string set;
        std::string error;
    };
    // The cases build on each other, because an UPDATE changes just the columns it names: the
    // third relies on the flag set by the second, and the fourth on the provider set by the third.
    // Reordering them changes which check answers.
    const Case cases[] = {
        {"dynamic_dns_enabled = 0, ddns_provider = 'noip', ddns_hostname = 'h.example', ddns_username = 'u'",
         "DDNS is not configured or not enabled"},
        {"dynamic_dns_enabled = 1, ddns_provider = NULL", "DDNS provider not set"},
        {"ddns_provider = 'noip', ddns_hostname = NULL", "DDNS hostname not set"},
        {"ddns_hostname = 'h.example', ddns_username = NULL", "DDNS username not set"},
    };
    for (const auto& c : cases) {
        execute("UPDATE network_config SET " + c.set);
        const auto response = trigger();
        EXPECT_EQ(response.status(), 400) << c.set;
        EXPECT_EQ(test::error_of(response), c.error);
    }
    EXPECT_TRUE(fakes_.calls("curl").empty());
}

TEST_F(NetworkConfigRoutes, TriggeredUpdateAnswersTheRedactedResult) {
    execute(
        "UPDATE network_config SET dynamic_dns_enabled = 1, ddns_provider = 'noip', ddns_hostname = 'h.example', "
        "ddns_username = 'u', ddns_password = NULL");
    fakes_.set_stdout("curl", "nochg 1.2.3.4 u");
    auto response = trigger();
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(body_of(response), R"({"result":"nochg 1.2.3.4 ***","status":"ok"})");
    EXPECT_EQ(fakes_.last_stdin("curl"), R"(user = "u:")");
    EXPECT_EQ(api_.app_log_lines("network"), std::vector<std::string>{"info DDNS update triggered"});

    // A refusal here is a 500 with a general text, unlike the 207 of a PUT, which has saved
    // something. It adds no "triggered" line, so the count stays at 1.
    fakes_.set_stdout("curl", "nohost");
    response = trigger();
    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(test::error_of(response), "Internal server error");
    EXPECT_EQ(api_.app_log_lines("network").size(), 1u);
}

}  // namespace
}  // namespace brix::api
