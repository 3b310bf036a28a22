#include "api/network/wifi.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "support/log_capture.hpp"
#include "support/network_api_fixture.hpp"

namespace brix::api {
namespace {

using Args = std::vector<std::string>;
using test::NetworkApiFixture;

class WifiRoutes : public testing::Test {
protected:
    http::Response status(std::optional<auth::Claims> claims = NetworkApiFixture::admin()) {
        return net_.call(wifi_status, {.claims = claims});
    }
    http::Response scan(std::optional<auth::Claims> claims = NetworkApiFixture::admin()) {
        return net_.call(wifi_scan, {.method = "POST", .claims = claims});
    }
    // Takes the body as text so that a test can leave the password out or add an unknown member.
    http::Response connect(const std::string& body, std::optional<auth::Claims> claims = NetworkApiFixture::admin()) {
        return net_.call(wifi_connect, {.method = "POST", .claims = claims, .json_body = body});
    }
    http::Response disconnect(std::optional<auth::Claims> claims = NetworkApiFixture::admin()) {
        return net_.call(wifi_disconnect, {.method = "POST", .claims = claims});
    }
    http::Response radio(const std::string& body, std::optional<auth::Claims> claims = NetworkApiFixture::admin()) {
        return net_.call(wifi_radio, {.method = "POST", .claims = claims, .json_body = body});
    }
    // Not done in the constructor, because some tests need the helper missing or write their own.
    // Standard input is recorded since that is where the passphrase goes.
    void install() {
        net_.install("zub-wifi");
        net_.fakes().record_stdin("zub-wifi");
    }
    std::vector<Args> helper_calls() const { return net_.fakes().calls("zub-wifi"); }

    NetworkApiFixture net_;
};

// Status still answers 200 and reports "supported" as false; the other routes answer 400, scan
// with a longer text. The empty ssid would fail its own check, so the short text shows that the
// helper is looked for first.
TEST_F(WifiRoutes, AMissingHelperIsReportedByEveryRoute) {
    const std::string short_text = "wifi management not installed on this image";
    auto answer = status();
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(test::body_of(answer), R"({"connected":false,"ip":null,"signal":null,"ssid":null,"supported":false})");
    answer = scan();
    EXPECT_EQ(answer.status(), 400);
    EXPECT_EQ(test::error_of(answer), short_text +
                                          " \u2014 /usr/local/sbin/zub-wifi is missing. Re-flash with the 2026-04-25 "
                                          "image or newer.");
    for (const auto& reply : {connect(R"({"ssid":""})"), disconnect(), radio(R"({"enabled":true})")}) {
        EXPECT_EQ(reply.status(), 400);
        EXPECT_EQ(test::error_of(reply), short_text);
    }
    // Nothing was started, not even sudo.
    EXPECT_TRUE(net_.fakes().calls("sudo").empty());
}

TEST_F(WifiRoutes, StatusMergesTheRadioStateAndSortsEveryObject) {
    install();
    struct Case {
        std::string status_output;
        std::string radio_output;
        int radio_exit;
        std::string answer;
    };
    // The route's own values win over "supported" and "radio_enabled" from the helper. The radio
    // word is trimmed, so "disabled\n" counts, but must match in case: "Enabled" gives null, and
    // so does a failed run that printed "enabled". Sorting reaches objects inside arrays:
    // {"y":1,"x":{"d":0,"c":0}} becomes {"x":{"c":0,"d":0},"y":1}.
    const Case cases[] = {
        {R"({"ssid":"home","connected":true})", "enabled", 0,
         R"({"connected":true,"radio_enabled":true,"ssid":"home","supported":true})"},
        {R"({"supported":false,"radio_enabled":"x"})", "disabled\n", 0, R"({"radio_enabled":false,"supported":true})"},
        {R"({})", "Enabled", 0, R"({"radio_enabled":null,"supported":true})"},
        {R"({})", "enabled", 1, R"({"radio_enabled":null,"supported":true})"},
        {R"({"z":{"b":1,"a":[{"y":1,"x":{"d":0,"c":0}}]},"m":2})", "enabled", 0,
         R"({"m":2,"radio_enabled":true,"supported":true,"z":{"a":[{"x":{"c":0,"d":0},"y":1}],"b":1}})"},
    };
    for (const auto& c : cases) {
        // Set per subcommand, since one request runs both status and radio-status.
        net_.fakes().set_stdout_for("zub-wifi", "status", c.status_output);
        net_.fakes().set_stdout_for("zub-wifi", "radio-status", c.radio_output);
        net_.fakes().set_exit_for("zub-wifi", "radio-status", c.radio_exit);
        const auto answer = status();
        EXPECT_EQ(answer.status(), 200) << c.status_output;
        EXPECT_EQ(test::body_of(answer), c.answer);
    }
    EXPECT_EQ(helper_calls().back(), Args{"radio-status"});
    EXPECT_EQ(net_.fakes().calls("sudo").front(), (Args{"-n", net_.helper_path("zub-wifi"), "status"}));
}

// An array has no place for the radio state, so it is passed on unchanged and the second helper
// run is left out.
TEST_F(WifiRoutes, AStatusThatIsNoObjectIsPassedOnAndABrokenOneFails) {
    install();
    net_.fakes().set_stdout_for("zub-wifi", "status", "[]");
    auto answer = status();
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(test::body_of(answer), "[]");
    EXPECT_EQ(helper_calls(), std::vector<Args>{{"status"}});  // no radio-status run

    // Empty output fails like broken output, because it is not a JSON value either.
    for (const auto* output : {"", "not json"}) {
        net_.fakes().set_stdout_for("zub-wifi", "status", output);
        answer = status();
        EXPECT_EQ(answer.status(), 500) << output;
        EXPECT_EQ(test::error_of(answer), "Internal server error");
    }
    // The output is valid again, so the 500 that follows is due to the exit code alone.
    net_.fakes().set_stdout_for("zub-wifi", "status", "{}");
    net_.fakes().set_exit_for("zub-wifi", "status", 3);
    EXPECT_EQ(status().status(), 500);
}

TEST_F(WifiRoutes, ScanKeepsEachLineThatParses) {
    install();
    test::LogCapture log("brix_server::api::network");
    // Six lines: an object, an empty line, one of blanks, one that does not parse, 42 with a
    // carriage return, and an object without a line end. Blank lines are skipped without a log
    // entry, the broken one is logged and skipped, and three values remain. A value need not be an
    // object.
    net_.fakes().set_stdout("zub-wifi", "{\"ssid\":\"a\",\"bssid\":1}\n\n   \nnot json\n42\r\n{\"b\":2}");
    const auto answer = scan();
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(test::body_of(answer), R"({"networks":[{"bssid":1,"ssid":"a"},42,{"b":2}]})");
    EXPECT_EQ(log.count("wifi scan: skipping unparseable line \"not json\": "), 1u);

    net_.fakes().set_stdout("zub-wifi", "");
    EXPECT_EQ(test::body_of(scan()), R"({"networks":[]})");
    net_.fakes().set_exit("zub-wifi", 1);
    EXPECT_EQ(scan().status(), 500);
}

// The order is ssid length, ssid control characters, password length, password line breaks. An
// ssid of U+0085 with a password of seven characters has two faults and gets the ssid text.
TEST_F(WifiRoutes, ConnectChecksTheNameAndPassphraseInOrder) {
    install();
    const std::string ssid_length = "ssid must be 1-32 octets per 802.11";
    const std::string ssid_control = "ssid must not contain control characters";
    const std::string password_length = "password must be empty (open) or 8-64 chars";
    const std::string password_line = "password must not contain newlines or NUL";
    struct Case {
        std::string ssid;
        std::optional<std::string> password;  // nothing: the member is left out
        std::string error;                    // "" when the helper runs
    };
    std::string euros;
    // The ssid limit counts bytes: eleven euro signs take 3 bytes each in UTF-8, so 33 in all, one
    // more than allowed.
    for (int i = 0; i < 11; ++i) euros += "\u20ac";
    std::string two_byte;
    for (int i = 0; i < 8; ++i) two_byte += "\u00e9";
    // Blanks around a name are kept, and a name that starts with a hyphen is allowed. U+0085 is a
    // control character outside ASCII and is refused like the tab. A passphrase may hold a tab,
    // but no carriage return or NUL; the NUL case passes its length of 9, since a plain literal
    // would end at the NUL.
    const Case cases[] = {
        {"", std::nullopt, ssid_length},
        {"a", std::nullopt, ""},
        {std::string(32, 's'), "", ""},
        {std::string(33, 's'), std::nullopt, ssid_length},
        {euros, std::nullopt, ssid_length},
        {"a\tb", std::nullopt, ssid_control},
        {"a\u0085b", std::nullopt, ssid_control},
        {"\u0085", "1234567", ssid_control},
        {" spaced ", std::nullopt, ""},
        {"-x", "12345678", ""},
        {"net", "1234567", password_length},
        {"net", std::string(8, 'p'), ""},
        {"net", std::string(64, 'p'), ""},
        {"net", std::string(65, 'p'), password_length},
        {"net", two_byte, ""},
        {"net", "pass\rword", password_line},
        {"net", std::string("pass\0word", 9), password_line},
        {"net", "pass\tword", ""},
    };
    for (const auto& c : cases) {
        boost::json::object body{{"ssid", c.ssid}};
        if (c.password) body["password"] = *c.password;
        const auto calls_before = helper_calls().size();
        const auto answer = connect(boost::json::serialize(body));
        SCOPED_TRACE(boost::json::serialize(body));
        if (!c.error.empty()) {
            EXPECT_EQ(answer.status(), 400);
            EXPECT_EQ(test::error_of(answer), c.error);
            EXPECT_EQ(helper_calls().size(), calls_before);
            continue;
        }
        EXPECT_EQ(answer.status(), 200);
        EXPECT_EQ(test::json_of(answer), (boost::json::object{{"message", ""}, {"ssid", c.ssid}, {"status", "ok"}}));
        // The name is one argument as sent; the passphrase only ever on standard input.
        EXPECT_EQ(net_.fakes().calls("sudo").back(), (Args{"-n", net_.helper_path("zub-wifi"), "connect", c.ssid}));
        const auto password = c.password.value_or("");
        // The line end closes the passphrase, so a line break inside it would split it in two. For
        // an open network nothing is written.
        EXPECT_EQ(net_.fakes().last_stdin("zub-wifi"), password.empty() ? "" : password + "\n");
    }
}

// The reason is the helper's standard error, trimmed, so "  wrong key\n" becomes "wrong key"; when
// that is empty, the exit code takes its place.
TEST_F(WifiRoutes, AFailedJoinAnswersWithTheHelpersWords) {
    install();
    net_.fakes().set_exit("zub-wifi", 1);
    auto answer = connect(R"({"ssid":"net","password":"secret-passphrase"})");
    EXPECT_EQ(answer.status(), 400);
    EXPECT_EQ(test::error_of(answer), "WiFi connect failed: exit 1");
    net_.fakes().set_stderr("zub-wifi", "  wrong key\n");
    answer = connect(R"({"ssid":"net"})");
    EXPECT_EQ(test::error_of(answer), "WiFi connect failed: wrong key");

    net_.fakes().set_exit("zub-wifi", 0);
    net_.fakes().set_stdout("zub-wifi", "joined\n");
    EXPECT_EQ(test::json_of(connect(R"({"ssid":"net"})")).at("message"), "joined");
    const auto lines = net_.api().app_log_lines("wifi");
    // The request is logged before the helper runs and the outcome after it. A failure line has
    // the exit code and then the helper's text, which leaves a blank at the end when there is
    // none.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "info connect requested: ssid=net",
                         "warn connect failed: ssid=net exit=1 ",
                         "info connect requested: ssid=net",
                         "warn connect failed: ssid=net exit=1 wrong key",
                         "info connect requested: ssid=net",
                         "info connect succeeded: ssid=net",
                     }));
    // The first request carried a passphrase, and neither its request line nor its failure line
    // may repeat it.
    for (const auto& line : lines) EXPECT_EQ(line.find("secret-passphrase"), std::string::npos);
}

TEST_F(WifiRoutes, AHelperEndedBySignalHasExitCodeMinusOne) {
    // The script kills itself, since $$ is its own process id. It ends without an exit code, and
    // -1 stands for that in both the answer and the log.
    const auto helper = net_.sysroot().write("usr/local/sbin/zub-wifi", "#!/bin/sh\nkill -KILL $$\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    EXPECT_EQ(test::error_of(connect(R"({"ssid":"net"})")), "WiFi connect failed: exit -1");
    EXPECT_EQ(net_.api().app_log_lines("wifi").back(), "warn connect failed: ssid=net exit=-1 ");
}

// The disconnect answer passes on the helper's trimmed output, while the radio answer repeats the
// requested state and leaves that output out. The radio route ignores unknown members.
TEST_F(WifiRoutes, DisconnectAndTheRadioForms) {
    install();
    net_.fakes().set_stdout("zub-wifi", "left\n");
    EXPECT_EQ(test::body_of(disconnect()), R"({"message":"left","status":"ok"})");
    EXPECT_EQ(test::body_of(radio(R"({"enabled":true,"extra":[1]})")), R"({"enabled":true,"status":"ok"})");
    EXPECT_EQ(test::body_of(radio(R"({"enabled":false})")), R"({"enabled":false,"status":"ok"})");
    EXPECT_EQ(helper_calls(), (std::vector<Args>{{"disconnect"}, {"radio-on"}, {"radio-off"}}));
    EXPECT_EQ(
        net_.api().app_log_lines("wifi"),
        (std::vector<std::string>{"info disconnect requested", "info radio ON requested", "info radio OFF requested"}));
    // A failed run is a 500 on these routes, whereas a failed connect is a 400 with the helper's
    // words.
    net_.fakes().set_exit("zub-wifi", 2);
    EXPECT_EQ(disconnect().status(), 500);
    EXPECT_EQ(radio(R"({"enabled":true})").status(), 500);
}

// Even status needs an administrator here, unlike reading the network configuration.
TEST_F(WifiRoutes, OnlyAdministratorsAndBodyErrorsComeFirst) {
    install();
    for (const auto& claims : {NetworkApiFixture::readonly(), test::trusted_viewer_claims()}) {
        for (const auto& reply : {status(claims), scan(claims), connect(R"({"ssid":"n"})", claims), disconnect(claims),
                                  radio(R"({"enabled":true})", claims)}) {
            EXPECT_EQ(reply.status(), 403);
            EXPECT_EQ(test::error_of(reply), "Admin access required");
        }
        // The same callers get 400 instead of 403 when the body is wrong: connect refuses the
        // unknown member, radio the text where a boolean belongs.
        EXPECT_EQ(connect(R"({"ssid":"n","extra":1})", claims).status(), 400);
        EXPECT_EQ(radio(R"({"enabled":"yes"})", claims).status(), 400);
    }
    // Without claims the answer is 401, which keeps "not signed in" apart from "not allowed".
    EXPECT_EQ(connect(R"({"ssid":"n"})", std::nullopt).status(), 401);
    EXPECT_TRUE(helper_calls().empty());
}

TEST(WifiHelperRun, AHangingHelperIsKilledAtTheLimit) {
    NetworkApiFixture net(std::chrono::seconds(1));
    net.install("zub-wifi");
    net.fakes().set_sleep("zub-wifi", 30);
    const auto routes = net.routes();
    // Calls the runner directly to see the timeout text, which a 500 answer does not show.
    EXPECT_EQ(routes.wifi.run("connect", {"net"}), std::unexpected("zub-wifi connect timed out after 1 s"));
    const auto answer = net.call(
        wifi_connect, {.method = "POST", .claims = NetworkApiFixture::admin(), .json_body = R"({"ssid":"net"})"});
    // A timeout is a 500 even for connect: the helper gave no verdict on the network, unlike a run
    // that ends with a failure code and gives 400.
    EXPECT_EQ(answer.status(), 500);
    EXPECT_EQ(net.call(wifi_status, {.claims = NetworkApiFixture::admin()}).status(), 500);
}

}  // namespace
}  // namespace brix::api
