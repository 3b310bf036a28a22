// The administration routes over HTTP: the setup checklist, the application- and audit-log
// pages, the server's service with its restart, and reboot and power-off. Every privileged
// helper is a fake first on PATH; a test that reaches a restart or power action checks so first.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "app_log/app_logger.hpp"
#include "db/database.hpp"
#include "json/json_text.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

using Args = std::vector<std::vector<std::string>>;

// Sends administration requests to a test application and checks what each one leaves behind: the
// reply, the commands run, the application log and the audit rows. A test first sets the exit code
// or output of a fake command, then makes the request, then reads back the arguments the fake
// recorded. The request helpers act as an admin by default, take other claims for a read-only
// caller, and send no identity at all for nullopt. The fakes must be in front on PATH before any
// request is made, since the routes would otherwise run the machine's own commands.
class SystemAdminRoutes : public ::testing::Test {
protected:
    SystemAdminRoutes() {
        env_.set("ZUB_ARCH", "aarch64");
        fakes_.dispatch_sudo();
        // A failing vcgencmd is the starting state, which the checklist reports as "no_vcgencmd".
        // A test that wants a throttle mask must set the exit code back to 0.
        fakes_.set_exit("vcgencmd", 1);
    }

    // A fatal failure in SetUp keeps the test body from running. Without this guard, the reboot
    // test on a wrong PATH could reach the real systemctl.
    void SetUp() override {
        ASSERT_TRUE(fakes_.first_on_path("sudo"));
        ASSERT_TRUE(fakes_.first_on_path("systemctl"));
    }

    test::HttpReply call(const std::string& method, const std::string& target,
                         const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        test::HttpCall c{.method = method, .target = target};
        // Without claims the call goes out with no credentials, which the gate answers with 401. A
        // caller with too low a role gets 403 instead.
        return claims ? app_.call_as(*claims, std::move(c)) : app_.call(c);
    }
    test::HttpReply get(const std::string& target,
                        const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return call("GET", target, claims);
    }
    test::HttpReply post(const std::string& target,
                         const std::optional<auth::Claims>& claims = test::admin_claims()) const {
        return call("POST", target, claims);
    }
    Database& database() const { return *app_.services().database; }
    std::vector<std::string> app_log_lines(std::string_view source) const {
        return test::app_log_lines(database(), *app_.services().app_log, source);
    }
    std::vector<test::AuditRow> audit_rows() const { return test::audit_rows(database()); }

    // The checklist item with this id, as JSON text.
    std::string checklist_item(std::string_view id, const auth::Claims& claims) const {
        const auto reply = get("/api/system/setup-checklist", claims);
        EXPECT_EQ(reply.status, 200) << reply.body;
        // The parsed document needs a name of its own: the loop below walks a reference into it,
        // and a temporary would be gone before the first step.
        const auto document = boost::json::parse(reply.body);
        for (const auto& item : document.at("items").as_array()) {
            if (item.at("id").as_string() == id) return json::to_text(item);
        }
        // This is not JSON, so a comparison with an expected item fails and shows why, without an
        // exception.
        return "no item";
    }

    // Members are built from top to bottom and destroyed in reverse, so the environment and the
    // fakes outlive the application that uses them.
    test::ScopedEnv env_;
    test::FakeHelpers fakes_{"sudo", "systemctl", "vcgencmd"};
    test::AppFixture app_;
};

TEST_F(SystemAdminRoutes, TheGateRefusesAnonymousCallersFirst) {
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/api/system/setup-checklist"},
                                                          {"GET", "/api/system/logs?page=2"},
                                                          {"GET", "/api/system/audit-log"},
                                                          {"GET", "/api/system/services"},
                                                          {"POST", "/api/system/services/brix/restart"},
                                                          {"POST", "/api/system/power/reboot"}}) {
        // Some of these would fail in other ways for a signed-in caller, such as page=2 with a
        // 400. A 401 for all of them shows that identity is checked before the query and the role.
        const auto reply = call(method, path, std::nullopt);
        EXPECT_EQ(reply.status, 401) << path;
        EXPECT_EQ(reply.body, "Missing or invalid Authorization header") << path;
    }
    EXPECT_TRUE(fakes_.calls("sudo").empty());
    EXPECT_TRUE(fakes_.calls("systemctl").empty());
}

TEST_F(SystemAdminRoutes, ChecklistOfAFreshInstallationForAReadOnlyCaller) {
    const auto reply = get("/api/system/setup-checklist", test::readonly_claims(app_));
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> ids;
    std::vector<bool> oks;
    const auto document = boost::json::parse(reply.body);
    for (const auto& item : document.at("items").as_array()) {
        ids.emplace_back(item.at("id").as_string());
        oks.push_back(item.at("ok").as_bool());
    }
    // The order is part of the answer. Later tests pick items by position, with vpn at 5, boot-fs
    // at 6, power at 7 and ssh at 8.
    EXPECT_EQ(ids, (std::vector<std::string>{"onboarding", "camera", "telemetry", "fc", "gps", "vpn", "boot-fs",
                                             "power", "ssh"}));
    // The last three are true with nothing set up. Power is true although vcgencmd failed, and ssh
    // is true because this caller may not see the keys. Both tell this in detail_state and do not
    // show up as open steps.
    EXPECT_EQ(oks, (std::vector<bool>{false, false, false, false, false, false, true, true, true}));
    EXPECT_TRUE(reply.body.contains(R"("detail_state":"pending_no_nwid")")) << reply.body;
    EXPECT_TRUE(reply.body.contains(R"("detail_state":"no_vcgencmd")")) << reply.body;
    EXPECT_TRUE(reply.body.contains(R"("detail_state":"pending_non_admin")")) << reply.body;
    EXPECT_TRUE(fakes_.calls("sudo").empty());  // a read-only caller's list counts no keys
    // The command was tried once, and its failure did not fail the checklist.
    EXPECT_EQ(fakes_.calls("vcgencmd"), (Args{{"get_throttled"}}));
}

TEST_F(SystemAdminRoutes, ChecklistReadsTheDatabaseMarkersMaskAndKeys) {
    database().lock()->exec(
        "UPDATE vpn_config SET zerotier_network_id = '8056c2e21c000001', enabled = 1 WHERE id = 1;"
        "UPDATE system_config SET onboarding_complete = 1 WHERE id = 1");
    // A network id and the enabled flag are not enough. The item stays false until the marker file
    // written below exists.
    EXPECT_EQ(checklist_item("vpn", test::readonly_claims(app_)),
              R"j({"action_path":"/vpn","detail":"ZeroTier configured, first-boot join pending (will retry)",)j"
              R"("detail_params":{},"detail_state":"pending_first_boot","id":"vpn","label":"VPN configured",)"
              R"("ok":false})");
    // Both markers are written empty, so their presence is what counts: the first turns the VPN
    // item to done, the second turns boot-fs to false.
    app_.data().write("factory-zt-applied", "");
    app_.data().write(".boot-fs-ro", "");
    fakes_.set_exit("vcgencmd", 0);
    fakes_.set_stdout("vcgencmd", "throttled=0x50005\n");
    // The helper is put at its full path under the sysroot, because the route names it by that
    // path and does not look it up on PATH.
    const auto helper = app_.sysroot() / "usr/local/sbin/zub-ssh-keys";
    fakes_.add_at(helper);
    // None of these lines is a key: a comment, an empty line, one of blanks, and a key that is
    // commented out. The count must therefore be 0.
    fakes_.set_stdout("zub-ssh-keys", "# authorised keys of zub\n\n   \n# ssh-ed25519 AAAA retired\n");

    const auto reply = get("/api/system/setup-checklist");
    ASSERT_EQ(reply.status, 200);
    // Declared by value, so the array is copied out of the temporary document and stays valid for
    // the checks below.
    const auto items = boost::json::parse(reply.body).at("items").as_array();
    EXPECT_EQ(json::to_text(items.at(0)),
              R"({"action_path":"/onboarding","detail":"Wizard completed","id":"onboarding",)"
              R"("label":"Onboarding complete","ok":true})");
    EXPECT_EQ(items.at(5).at("detail"), "ZeroTier 8056c2e21c000001 enabled");
    EXPECT_EQ(items.at(6).at("ok"), false);
    EXPECT_EQ(items.at(7).at("critical"), true);
    // 0x50005 has bits 0, 2, 16 and 18 set. The two low bits tell the present state and become
    // flags; the two high ones tell of the past and are left out.
    EXPECT_EQ(json::to_text(items.at(7).at("detail_params")), R"({"flags":["uv_now","throttle_now"]})");
    EXPECT_EQ(json::to_text(items.at(8)),
              R"({"action_path":"/system","detail":"0 key(s) authorised","detail_params":{"count":"0"},)"
              R"("detail_state":"pending_no_keys","id":"ssh","label":"SSH key authorised","ok":false})");
    // One call, although the list was asked for twice: the read-only request at the start of the
    // test did not count keys. The -n keeps sudo from waiting for a password.
    EXPECT_EQ(fakes_.calls("sudo"), (Args{{"-n", helper.string(), "list"}}));
}

TEST_F(SystemAdminRoutes, ChecklistTelemetryNeedsDataSinceTheStart) {
    auto& telemetry = *app_.services().telemetry;
    auto& cells = telemetry.cells();
    // Running, but nothing heard yet: the age counted from the service's creation is not data.
    cells.running.store(true);
    const auto admin = test::admin_claims();
    // The service counts as running here, yet the item is not ok, because fc_data_since_start is
    // still false.
    EXPECT_EQ(checklist_item("telemetry", admin),
              R"({"action_path":"/telemetry","detail":"No MAVLink in the last 5 s — check UART wiring / SITL )"
              R"(connection","id":"telemetry","label":"Telemetry link receiving","ok":false})");
    cells.fc_data_since_start.store(true);
    // The time must come from the service's own clock, since the age is worked out against that
    // one.
    cells.last_fc_data_at.set(telemetry.clock().steady_now());
    EXPECT_TRUE(checklist_item("telemetry", admin).contains(R"("ok":true)"));
    // The fc item has a state of its own for a link that works while the item itself is still
    // pending.
    EXPECT_TRUE(checklist_item("fc", admin).contains(R"("detail_state":"pending_telem_ok")"));
    // The flag was set by hand with no link started behind it, so it is put back before the
    // service is torn down.
    cells.running.store(false);
}

TEST_F(SystemAdminRoutes, LogViewsReadTheQueryBeforeTheRole) {
    const auto readonly = test::readonly_claims(app_);
    // Each route refuses a parameter it does not know: page for the logs, level for the audit log.
    // The read-only caller gets the 400 and not the 403.
    for (const auto* path : {"/api/system/logs?page=2", "/api/system/audit-log?level=info"}) {
        const auto refused = get(path, readonly);
        EXPECT_EQ(refused.status, 400) << path;
        EXPECT_TRUE(refused.body.starts_with("Query deserialize error: ")) << refused.body;
    }
    // With a query that can be read, the same caller gets as far as the role check.
    for (const auto* path : {"/api/system/logs?limit=5", "/api/system/audit-log", "/api/system/services"}) {
        const auto refused = get(path, readonly);
        EXPECT_EQ(refused.status, 403) << path;
        EXPECT_EQ(refused.body, R"({"error":"Admin access required"})") << path;
    }
}

TEST_F(SystemAdminRoutes, LogViewLimitsAndLevels) {
    struct Row {
        std::string target;
        int status;
        std::string error;  // the JSON error text, or "parser" for the query reader's plain text
    };
    const std::string limit_text = "limit must be between 1 and 1000";
    const std::string level_text = "level must be one of: info, warn, error, debug";
    const std::string audit_text = "limit must be 1..=500";
    // Refusals come from two places. The query reader rejects what does not fit the type: a
    // negative number, 4294967296, which is one more than 32 bits hold, or a repeated key. The
    // route then checks the values, the limit before the level, so limit=0&level=bogus names the
    // limit. Levels must match exactly: capitals, a leading blank (%20) and an empty value are all
    // refused.
    for (const auto& row : std::vector<Row>{
             {"/api/system/logs?limit=1000", 200, ""},
             {"/api/system/logs?limit=1001", 400, limit_text},
             {"/api/system/logs?limit=0", 400, limit_text},
             {"/api/system/logs?limit=-1", 400, "parser"},
             {"/api/system/logs?offset=4294967296", 400, "parser"},
             {"/api/system/logs?limit=5&limit=6", 400, "parser"},
             {"/api/system/logs?level=INFO", 400, level_text},
             {"/api/system/logs?level=Info", 400, level_text},
             {"/api/system/logs?level=", 400, level_text},
             {"/api/system/logs?level=%20info", 400, level_text},
             {"/api/system/logs?limit=0&level=bogus", 400, limit_text},
             {"/api/system/logs?level=error", 200, ""},
             {"/api/system/audit-log?limit=500", 200, ""},
             {"/api/system/audit-log?limit=501", 400, audit_text},
             {"/api/system/audit-log?limit=0", 400, audit_text},
             {"/api/system/audit-log?limit=-5", 400, "parser"},
         }) {
        const auto reply = get(row.target);
        EXPECT_EQ(reply.status, row.status) << row.target << " " << reply.body;
        if (row.error == "parser") {
            // Only the prefix is compared, as the rest is the reader's own wording for each kind
            // of error.
            EXPECT_TRUE(reply.body.starts_with("Query deserialize error: ")) << row.target << " " << reply.body;
        } else if (!row.error.empty()) {
            EXPECT_EQ(reply.body, R"({"error":")" + row.error + R"("})") << row.target;
        }
    }
    // These pages also show the default limit of 100 and offset of 0. The empty audit page shows
    // that the reads and refusals above were not audited.
    EXPECT_EQ(get("/api/system/logs?level=debug").body, R"({"limit":100,"logs":[],"offset":0,"total":0})");
    EXPECT_EQ(get("/api/system/audit-log").body, R"({"events":[],"limit":100,"offset":0,"total":0})");
}

TEST_F(SystemAdminRoutes, LogPagesOverOneSecondWithTheLevelFilter) {
    {
        // The block ends the statement and then the lock before the first request, which has to
        // read the same database.
        auto db = database().lock();
        // All 300 rows get the same created_at, so the time alone cannot order them. Without a
        // second sort key, rows could repeat or go missing between pages.
        SQLite::Statement insert(*db,
                                 "INSERT INTO system_logs (level, source, message, created_at) "
                                 "VALUES (?1, 'test', ?2, '2026-03-04 05:06:07')");
        for (int i = 0; i < 300; ++i) {
            // The warn rows are 0, 3, 6 and so on up to 297, which makes 100 of them.
            insert.bind(1, i % 3 == 0 ? "warn" : "info");
            insert.bind(2, "line " + std::to_string(i));
            insert.exec();
            // A finished statement must be reset before it can be bound and run again.
            insert.reset();
        }
    }
    std::vector<std::string> seen;
    for (int offset = 0; offset < 300; offset += 100) {
        const auto reply = get("/api/system/logs?limit=100&offset=" + std::to_string(offset));
        ASSERT_EQ(reply.status, 200);
        const auto page = boost::json::parse(reply.body).as_object();
        // The total counts the matching rows, not the 100 on this page.
        EXPECT_EQ(page.at("total"), 300);
        for (const auto& line : page.at("logs").as_array()) seen.emplace_back(line.at("message").as_string());
    }
    ASSERT_EQ(seen.size(), 300U);
    // 300 lines with 300 different texts mean that no row came twice and none was skipped.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 300U);

    const auto warn = boost::json::parse(get("/api/system/logs?level=warn&limit=1000").body).as_object();
    EXPECT_EQ(warn.at("total"), 100);
    EXPECT_EQ(warn.at("logs").as_array().size(), 100U);
    for (const auto& line : warn.at("logs").as_array()) EXPECT_EQ(line.at("level"), "warn");
    // Newest first: among equal times the row inserted last leads, and the last warn row is number
    // 297.
    EXPECT_EQ(json::to_text(warn.at("logs").as_array().at(0)),
              R"({"created_at":"2026-03-04 05:06:07","level":"warn","message":"line 297","source":"test"})");
}

TEST_F(SystemAdminRoutes, ServicesReportWhetherTheServerRuns) {
    EXPECT_EQ(get("/api/system/services").body, R"([{"name":"brix","running":true}])");
    // A non-zero exit from is-active means that the unit is not active. The route takes it as an
    // answer and not as a failure.
    fakes_.set_exit("systemctl", 3);
    EXPECT_EQ(get("/api/system/services").body, R"([{"name":"brix","running":false}])");
    // Each request asks again, so the state is not cached. The query needs no rights and runs
    // without sudo.
    EXPECT_EQ(fakes_.calls("systemctl"), (Args{{"is-active", "--quiet", "brix"}, {"is-active", "--quiet", "brix"}}));
    EXPECT_TRUE(fakes_.calls("sudo").empty());
}

TEST_F(SystemAdminRoutes, ARestartIsQueuedLoggedAndAudited) {
    const auto reply = post("/api/system/services/brix/restart");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"status":"ok"})");
    const auto systemctl = (app_.sysroot() / "bin/systemctl").string();
    // With --no-block, systemctl returns once the job is queued. Otherwise it would wait for the
    // restart of the very server that is waiting for it.
    EXPECT_EQ(fakes_.calls("sudo"), (Args{{"-n", systemctl, "--no-block", "restart", "brix.service"}}));
    EXPECT_EQ(app_log_lines("system"), (std::vector<std::string>{"info Service restarted: brix"}));
    EXPECT_EQ(audit_rows(), (std::vector<test::AuditRow>{{"admin", "system.restart-service", "brix", "127.0.0.1"}}));
    const auto events = boost::json::parse(get("/api/system/audit-log").body).as_object();
    // Reading the audit log adds no row of its own, so the restart is the one event.
    EXPECT_EQ(events.at("total"), 1);
    const auto& newest = events.at("events").as_array().at(0);
    EXPECT_EQ(newest.at("action"), "system.restart-service");
    EXPECT_EQ(newest.at("target"), "brix");
    EXPECT_EQ(newest.at("actor"), "admin");

    EXPECT_EQ(post("/api/system/services/brix/restart", test::readonly_claims(app_)).status, 403);
    // The count is still the one from the admin's request: the refused caller ran nothing.
    EXPECT_EQ(fakes_.calls("sudo").size(), 1U);
}

TEST_F(SystemAdminRoutes, AFailedRestartIsOnlyInTheProcessLog) {
    // Replaces the sudo set up in the fixture, so that the exit code and error text below are
    // those of sudo itself.
    fakes_.use_script("sudo", "fake-helper");
    // The swap rewrote the fake, so its place on PATH is checked again before a restart is
    // requested.
    ASSERT_TRUE(fakes_.first_on_path("sudo"));
    fakes_.set_exit("sudo", 1);
    fakes_.set_stderr("sudo", "sudo: a password is required\n");
    // Must exist before the requests, as it collects the messages logged during its lifetime.
    const test::LogCapture log("brix_server::error");
    const auto prompt = post("/api/system/services/brix/restart");
    EXPECT_EQ(prompt.status, 500);
    EXPECT_EQ(prompt.body, R"({"error":"Internal server error"})");

    // 300 bytes of error output: 199 letters, a two-byte character across the cut, and more.
    fakes_.set_stderr("sudo", std::string(199, 'e') + "\xC3\xA9" + std::string(99, 'f'));
    EXPECT_EQ(post("/api/system/services/brix/restart").status, 500);
    // The error text is trimmed, so the first message ends without its newline. The second is held
    // to 200 bytes: byte 200 would be the first half of the two-byte character, so the cut moves
    // back to 199 and the text stays valid UTF-8.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Internal error: systemctl restart failed (exit 1): sudo: a password is required",
                                  "Internal error: systemctl restart failed (exit 1): " + std::string(199, 'e')}));
    // Both records are written for a restart that was accepted, so after a failure both must be
    // empty.
    EXPECT_TRUE(app_log_lines("system").empty());
    EXPECT_TRUE(audit_rows().empty());
    // Failures of the helper do not count against the client.
    fakes_.set_exit("sudo", 0);
    EXPECT_EQ(post("/api/system/services/brix/restart").status, 200);
}

TEST_F(SystemAdminRoutes, UnknownServiceNamesLockTheClientOut) {
    // The name must match exactly, without a change of case or a unit suffix. "%62rix" would
    // decode to "brix" and is refused all the same.
    for (const auto* name : {"sshd", "Brix", "brix.service", "nginx", "%62rix"}) {
        const auto reply = post("/api/system/services/" + std::string(name) + "/restart");
        EXPECT_EQ(reply.status, 400) << name;
        EXPECT_EQ(reply.body, R"({"error":"Unknown service"})") << name;
    }
    // The five refusals above use up the allowance. From the sixth request on the answer is 403,
    // and the next line shows that even the valid name no longer gets through.
    const auto sixth = post("/api/system/services/sshd/restart");
    EXPECT_EQ(sixth.status, 403);
    EXPECT_EQ(sixth.body, R"({"error":"rate limited"})");
    EXPECT_EQ(post("/api/system/services/brix/restart").status, 403);
    EXPECT_TRUE(fakes_.calls("sudo").empty());
    EXPECT_TRUE(audit_rows().empty());
}

TEST_F(SystemAdminRoutes, RefusedPowerWordsRunNothingAndCount) {
    // "poweroff" is the word systemctl takes, but the route knows it as "shutdown". Capitals and a
    // trailing blank (%20) are refused too.
    for (const auto* word : {"poweroff", "Reboot", "REBOOT", "halt", "shutdown%20"}) {
        const auto reply = post("/api/system/power/" + std::string(word));
        EXPECT_EQ(reply.status, 400) << word;
        EXPECT_EQ(reply.body, R"({"error":"action must be 'reboot' or 'shutdown'"})") << word;
    }
    EXPECT_EQ(post("/api/system/power/reboot", test::readonly_claims(app_)).status, 403);
    // A valid word from an admin is now refused as well, so the bad words above were counted
    // against the client.
    const auto locked = post("/api/system/power/reboot");
    EXPECT_EQ(locked.status, 403);
    EXPECT_EQ(locked.body, R"({"error":"rate limited"})");
    EXPECT_TRUE(fakes_.calls("sudo").empty());
    EXPECT_TRUE(audit_rows().empty());
}

TEST_F(SystemAdminRoutes, RebootAndShutdownAreLoggedAndAudited) {
    for (const auto* word : {"reboot", "shutdown"}) {
        const auto reply = post("/api/system/power/" + std::string(word));
        EXPECT_EQ(reply.status, 200) << word;
        EXPECT_EQ(reply.body, R"({"action":")" + std::string(word) + R"(","status":"ok"})");
    }
    const auto systemctl = (app_.sysroot() / "bin/systemctl").string();
    // The route's word is translated on the way: "shutdown" becomes "poweroff" for systemctl,
    // while "reboot" stays as it is.
    EXPECT_EQ(fakes_.calls("sudo"), (Args{{"-n", systemctl, "reboot"}, {"-n", systemctl, "poweroff"}}));
    EXPECT_EQ(app_log_lines("system"),
              (std::vector<std::string>{"info Power action: reboot", "info Power action: shutdown"}));
    // The target column is null, because the word is already part of the action name.
    EXPECT_EQ(audit_rows(),
              (std::vector<test::AuditRow>{{"admin", "system.power.reboot", std::nullopt, "127.0.0.1"},
                                           {"admin", "system.power.shutdown", std::nullopt, "127.0.0.1"}}));
}

TEST_F(SystemAdminRoutes, AFailedPowerActionWritesNeitherRow) {
    fakes_.use_script("sudo", "fake-helper");
    ASSERT_TRUE(fakes_.first_on_path("sudo"));
    fakes_.set_exit("sudo", 1);
    // The blank space is trimmed before the cut. If the leading newline still counted towards the
    // 200 bytes, only 199 letters would be left in the message.
    fakes_.set_stderr("sudo", "\n" + std::string(250, 'z') + "\n");
    const test::LogCapture log("brix_server::error");
    const auto reply = post("/api/system/power/shutdown");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"error":"Internal server error"})");
    // The message carries the route's word "shutdown", not the "poweroff" given to systemctl.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Internal error: systemctl shutdown failed (exit 1): " +
                                                        std::string(200, 'z')}));
    EXPECT_TRUE(app_log_lines("system").empty());
    EXPECT_TRUE(audit_rows().empty());
}

}  // namespace
}  // namespace brix
