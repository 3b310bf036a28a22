/*
 * Calls the VPN settings and status handlers directly and checks their answers. A saved PUT body
 * is normalised and checked, written to the single row of vpn_config and then handed to the
 * applier, whose system commands are played by fakes. The tests therefore look in up to four
 * places: the HTTP answer, the stored row, the app log and the commands the fakes recorded. The
 * row, the fakes and the log live as long as one test, so several requests in one test build on
 * each other.
 */
#include "api/vpn/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <SQLiteCpp/Statement.h>
#include <boost/json/serialize.hpp>

#include "api/vpn/status.hpp"
#include "clock/clock.hpp"
#include "db/database.hpp"
#include "services/vpn/status_pass.hpp"
#include "services/vpn/vpn_applier.hpp"
#include "support/api_fixture.hpp"
#include "support/vpn_fakes.hpp"

namespace brix::api {
namespace {

const std::string kMask(vpn::kKeyMask);

class VpnConfigRoutes : public testing::Test {
protected:
    // The enrolment limit is a parameter so that a derived fixture can shorten it alone. The poll
    // interval of one millisecond keeps waits on a fake from slowing the tests.
    explicit VpnConfigRoutes(std::chrono::milliseconds up_limit = std::chrono::seconds(30))
        : applier_(fakes_.helpers({.step = std::chrono::seconds(10),
                                   .tailscale_up = up_limit,
                                   .poll_interval = std::chrono::milliseconds(1)}),
                   system_clock()) {
        fakes_.zerotier_ready_at(0);
    }

    // Rebuilt for each request around the same fixture members, so a GET sees what the PUT before
    // it stored.
    VpnRoutes routes() {
        return {.database = api_.database(), .app_log = api_.app_log(), .applier = applier_, .status = status_};
    }
    http::Response get(const auth::Claims& claims = test::trusted_viewer_claims()) {
        return test::answer([&] { return get_vpn_config(test::api_request({.claims = claims}), routes()); });
    }
    // Defaults to an admin because the readonly role is refused with 403 on this route, while
    // get() can default to a viewer.
    http::Response put(const std::string& body,
                       const auth::Claims& claims = test::claims_for("admin-id", "admin", "admin")) {
        return test::answer([&] {
            return update_vpn_config(test::api_request({.method = "PUT", .claims = claims, .json_body = body}),
                                     routes());
        });
    }
    // Writes around the handler, so nothing is validated, scrubbed or applied. The text is pasted
    // into the SQL, so string values need their own quotes, and the UPDATE relies on the row with
    // id 1 being there already.
    void store(const std::string& set) {
        api_.database().lock()->exec("UPDATE vpn_config SET " + set + " WHERE id = 1");
    }
    // Gives SQL NULL as the text "NULL", which keeps it apart from an empty string. Other values
    // come back as text too, so a set enabled flag reads "1".
    std::string stored(const std::string& column) {
        SQLite::Statement row(*api_.database().lock(), "SELECT " + column + " FROM vpn_config WHERE id = 1");
        row.executeStep();
        return row.getColumn(0).isNull() ? "NULL" : row.getColumn(0).getString();
    }

    // Order matters here: the applier is built from helpers that fakes_ provides, and status_ from
    // the applier's own helpers, so each must be declared after what it uses.
    test::ApiFixture api_;
    test::VpnFakes fakes_;
    vpn::VpnApplier applier_;
    vpn::StatusPass status_{applier_.helpers()};
};

TEST_F(VpnConfigRoutes, BodiesAreNormalisedThenChecked) {
    struct Case {
        std::string body;
        std::string error;  // "" when saved
        // Expected column values after a save; the loop does not look at them for a refused body.
        std::string type, id;
    };
    // The three refused network IDs have 15 characters, 17 characters, and 16 with a final "g", so
    // length and alphabet are tested apart. Most bodies have enabled false, which shows that
    // format checks run even when nothing is to be started; a missing type or network ID is
    // refused only once enabled is true.
    const Case cases[] = {
        {R"({"vpn_type":" ZeroTier ","enabled":false,"zerotier_network_id":" ABCDEF0123456789 "})", "", "zerotier",
         "abcdef0123456789"},
        {R"({"vpn_type":"  ","enabled":false})", "", "NULL", "NULL"},
        {R"({"vpn_type":"wireguard","enabled":false})", "vpn_type must be 'zerotier' or 'tailscale'", "", ""},
        {R"({"enabled":false,"zerotier_network_id":"abcdef012345678"})",
         "Invalid ZeroTier network ID (must be 16 hex characters)", "", ""},
        {R"({"enabled":false,"zerotier_network_id":"abcdef01234567890"})",
         "Invalid ZeroTier network ID (must be 16 hex characters)", "", ""},
        {R"({"enabled":false,"zerotier_network_id":"abcdef012345678g"})",
         "Invalid ZeroTier network ID (must be 16 hex characters)", "", ""},
        {R"({"enabled":true,"vpn_type":null})", "vpn_type is required when VPN is enabled", "", ""},
        {R"({"enabled":true,"vpn_type":"zerotier"})", "ZeroTier network ID is required when ZeroTier is enabled", "",
         ""},
        {R"({"enabled":false,"vpn_type":"tailscale","tailscale_auth_key":"tskey+x"})",
         "Tailscale auth key contains invalid characters", "", ""},
        {R"({"enabled":false,"vpn_type":"tailscale","tailscale_auth_key":"a b"})",
         "Tailscale auth key contains invalid characters", "", ""},
        {R"({"enabled":false,"vpn_type":"tailscale","tailscale_auth_key":" tskey-Auth_09 "})", "", "tailscale", "NULL"},
    };
    for (const auto& c : cases) {
        const auto answer = put(c.body);
        if (!c.error.empty()) {
            EXPECT_EQ(answer.status(), 400) << c.body;
            EXPECT_EQ(test::error_of(answer), c.error) << c.body;
            continue;
        }
        EXPECT_EQ(answer.status(), 200) << c.body;
        EXPECT_EQ(test::body_of(answer), R"({"apply_status":"applied","status":"ok","warning":null})");
        EXPECT_EQ(stored("vpn_type"), c.type);
        EXPECT_EQ(stored("zerotier_network_id"), c.id);
    }
    // The last case is the one that saves a key, so this read must follow the loop. The key loses
    // its outer spaces but keeps its capital A, unlike the type and the network ID, which are
    // lowercased.
    EXPECT_EQ(stored("tailscale_auth_key"), "tskey-Auth_09");  // disabled: kept for a later enrolment
}

TEST_F(VpnConfigRoutes, TheStoredKeyStaysUnlessANewOneIsSent) {
    store("vpn_type = 'tailscale', tailscale_auth_key = 'old-key'");
    // Four ways of sending no new key: the mask, an empty string, blanks, and no member at all.
    // The mask has to count as one of them because GET returns it in place of the key, and a
    // client that sends back what it read would otherwise overwrite the key with it.
    const std::vector<std::string> members{R"(,"tailscale_auth_key":")" + kMask + R"(")", R"(,"tailscale_auth_key":"")",
                                           R"(,"tailscale_auth_key":"  ")", ""};
    for (const auto& member : members) {
        EXPECT_EQ(put(R"({"vpn_type":"tailscale","enabled":false)" + member + "}").status(), 200) << member;
        EXPECT_EQ(stored("tailscale_auth_key"), "old-key") << member;
    }
    EXPECT_EQ(test::body_of(get()), R"({"vpn_type":"tailscale","enabled":false,"zerotier_network_id":null,)"
                                    R"("tailscale_auth_key":")" +
                                        kMask + R"("})");
    EXPECT_EQ(get(test::claims_for("ro", "ro", "readonly")).status(), 200);
    // The same readonly claims that could read the settings just above may not change them.
    const auto refused = put(R"({"enabled":false})", test::claims_for("ro", "ro", "readonly"));
    EXPECT_EQ(refused.status(), 403);
}

TEST_F(VpnConfigRoutes, AFailedZeroTierApplyIsPending) {
    // Makes the join exit with 1. A ZeroTier failure after the save is still answered with 200 and
    // a warning, whereas a failed Tailscale enrolment below gives 400.
    fakes_.set_zerotier("join", 1);
    const auto answer = put(R"({"vpn_type":"zerotier","enabled":true,"zerotier_network_id":"abcdef0123456789"})");
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(test::body_of(answer),
              R"({"apply_status":"pending","status":"ok","warning":"VPN settings saved, but the tunnel could not be )"
              R"(started yet: Failed to join ZeroTier network"})");
    EXPECT_EQ(api_.app_log_lines("vpn"),
              (std::vector<std::string>{"warn VPN config saved but apply failed: Failed to join ZeroTier network",
                                        "info VPN config updated; apply pending"}));
    // The row keeps the wish to be enabled although the tunnel is not up.
    EXPECT_EQ(stored("enabled"), "1");
}

TEST_F(VpnConfigRoutes, AFailedEnrolmentAnswersAnAuthenticationError) {
    fakes_.set_tailscale("up", 1, "", "bad key\n");
    const auto answer = put(R"({"vpn_type":"tailscale","enabled":true,"tailscale_auth_key":"tskey-new"})");
    EXPECT_EQ(answer.status(), 400);
    EXPECT_TRUE(test::error_of(answer).ends_with("Tailscale authentication failed")) << test::error_of(answer);
    EXPECT_EQ(stored("tailscale_auth_key"), "tskey-new");  // kept for a retry

    // With the column cleared and no key in the body, there is nothing to enrol with. The answer
    // is the same kind of error, and its full text is compared here, where the check above covers
    // just the ending.
    store("tailscale_auth_key = NULL");
    EXPECT_EQ(test::error_of(put(R"({"vpn_type":"tailscale","enabled":true})")),
              "Config saved but VPN authentication failed (check your auth key): Tailscale auth key required");
}

TEST_F(VpnConfigRoutes, ASuccessfulEnrolmentScrubsTheKey) {
    fakes_.set_tailscale("up", 0);
    EXPECT_EQ(put(R"({"vpn_type":"tailscale","enabled":true,"tailscale_auth_key":"tskey-new"})").status(), 200);
    // The helper must have received the key before the scrub; otherwise an empty column would also
    // pass for a key that was lost on the way.
    EXPECT_EQ(fakes_.key_seen(), "tskey-new");
    EXPECT_EQ(stored("tailscale_auth_key"), "NULL");
    // JSON null instead of the mask tells the client that no key is stored any more.
    EXPECT_EQ(boost::json::serialize(test::json_of(get()).at("tailscale_auth_key")), "null");
    EXPECT_EQ(api_.app_log_lines("vpn"),
              (std::vector<std::string>{"info Tailscale auth key scrubbed from DB after successful enrolment",
                                        "info VPN config updated"}));
}

TEST_F(VpnConfigRoutes, AnotherTypeScrubsTheKey) {
    store("vpn_type = 'tailscale', tailscale_auth_key = 'old-key'");
    // The body brings a key of its own, so neither the old key nor the new one may survive the
    // change of type.
    EXPECT_EQ(put(R"({"vpn_type":"zerotier","enabled":false,"tailscale_auth_key":"tskey-x"})").status(), 200);
    EXPECT_EQ(stored("tailscale_auth_key"), "NULL");
    EXPECT_EQ(api_.app_log_lines("vpn").front(),
              "info Tailscale auth key scrubbed from DB: VPN type is no longer tailscale");
}

TEST_F(VpnConfigRoutes, StatusKeepsTheRecordOrder) {
    fakes_.set_active("tailscaled", true);
    // The command output ends in a newline that must not reach the JSON. Comparing the whole body
    // as text below also pins the order of its members.
    fakes_.set_tailscale("ip", 0, "100.64.0.9\n");
    const auto answer = test::answer(
        [&] { return get_vpn_status(test::api_request({.claims = test::trusted_viewer_claims()}), routes()); });
    EXPECT_EQ(test::body_of(answer),
              R"({"zerotier_running":false,"tailscale_running":true,"zerotier_ip":null,"tailscale_ip":"100.64.0.9"})");
}

TEST_F(VpnConfigRoutes, AMissingHelperIsNotInstalledAndNothingIsStoredOrRun) {
    struct Case {
        std::string helper;
        std::string body;
    };
    const Case cases[] = {
        {"zub-zerotier", R"({"vpn_type":"zerotier","enabled":true,"zerotier_network_id":"abcdef0123456789"})"},
        {"zub-tailscale", R"({"vpn_type":"tailscale","enabled":true,"tailscale_auth_key":"tskey-new"})"},
    };
    // A stored Tailscale record that a save of another type would scrub and overwrite.
    store("vpn_type = 'tailscale', enabled = 0, zerotier_network_id = NULL, tailscale_auth_key = 'tskey-old'");
    // Joins the four columns into one string, at first "tailscale 0 NULL tskey-old", so that a
    // single comparison notices a change in each of them.
    const auto record = [&] {
        return stored("vpn_type") + " " + stored("enabled") + " " + stored("zerotier_network_id") + " " +
               stored("tailscale_auth_key");
    };
    const auto before = record();
    for (const auto& c : cases) {
        const auto helper = fakes_.paths().usr_local_sbin() / c.helper;
        // Helpers stay removed, so both are gone by the second pass and also for the disabling
        // save at the end.
        std::filesystem::remove(helper);
        const auto answer = put(c.body);
        EXPECT_EQ(answer.status(), 400) << c.helper;
        EXPECT_EQ(test::error_of(answer),
                  "VPN management not installed on this image \u2014 " + helper.string() + " is missing");
        // An unchanged row and no recorded command show that the helper check comes before both
        // the save and the apply.
        EXPECT_EQ(record(), before) << c.helper;
        EXPECT_TRUE(fakes_.fakes().calls("systemctl").empty()) << c.helper;
        EXPECT_TRUE(fakes_.fakes().calls("sudo").empty()) << c.helper;
    }
    EXPECT_TRUE(api_.app_log_lines("vpn").empty());

    // Stopping everything needs no helper.
    EXPECT_EQ(put(R"({"vpn_type":"tailscale","enabled":false})").status(), 200);
}

TEST_F(VpnConfigRoutes, StatusAsksNoMissingHelper) {
    fakes_.set_active("zerotier-one", true);
    fakes_.set_active("tailscaled", true);
    for (const auto* helper : {"zub-zerotier", "zub-tailscale"}) {
        std::filesystem::remove(fakes_.paths().usr_local_sbin() / helper);
    }
    const auto answer = test::answer(
        [&] { return get_vpn_status(test::api_request({.claims = test::trusted_viewer_claims()}), routes()); });
    EXPECT_EQ(test::body_of(answer),
              R"({"zerotier_running":true,"tailscale_running":true,"zerotier_ip":null,"tailscale_ip":null})");
    // The running flags are still true without the helpers; just the addresses turn null, and
    // nothing was attempted through sudo.
    EXPECT_TRUE(fakes_.fakes().calls("sudo").empty());
}

class VpnConfigRoutesShortEnrolment : public VpnConfigRoutes {
protected:
    // One second instead of thirty, so that the test reaches the limit quickly.
    VpnConfigRoutesShortEnrolment() : VpnConfigRoutes(std::chrono::seconds(1)) {}
};

TEST_F(VpnConfigRoutesShortEnrolment, AnEnrolmentTimeoutIsUnavailable) {
    // The exit code of 0 would mean success, so the failure has to come from the delay of 30
    // outlasting the limit. A timeout is answered with 503, which sets it apart from the 400 for a
    // rejected key.
    fakes_.set_tailscale("up", 0, "", "", 30);
    const auto answer = put(R"({"vpn_type":"tailscale","enabled":true,"tailscale_auth_key":"tskey-new"})");
    EXPECT_EQ(answer.status(), 503);
    EXPECT_EQ(test::error_of(answer),
              "Config saved but VPN connection timed out (is the network reachable?): tailscale up failed: subprocess "
              "timeout");
}

}  // namespace
}  // namespace brix::api
