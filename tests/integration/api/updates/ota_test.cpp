// The update routes on the real binary, polling the local update server: the status document,
// check-now with its role check, failure limit and audit row, and one install at a time however
// the polls are started.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "db/migration.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/fc_frames.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "support/udp_peer.hpp"
#include "support/update_bundles.hpp"
#include "support/update_server.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OtaRoutesTest : public ::testing::Test {
protected:
    // The installed version is 2025-01-01 in each test, so publishing 2025-03-01 offers an upgrade
    // and publishing 2025-01-01 offers none.
    OtaRoutesTest() {
        fakes_.use_script("sudo", "ota-sudo");
        fakes_.use_script("systemctl", "ota-systemctl");
        data_.write("root/etc/zub/version", "2025-01-01\n");
        data_.write("root/etc/zub/variant", "standard\n");
        data_.write("root/proc/uptime", "99999.00 1.00\n");
    }

    void start(std::vector<std::string> env = {"ZUB_OTA_ENABLED=0"}) {
        const auto updates = data_ / "root/var/lib/brix/updates";
        for (auto e : std::vector<std::string>{
                 "ZUB_DATA_DIR=" + data_.path().string(), "ZUB_SYSROOT=" + (data_ / "root").string(),
                 "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret), "ZUB_LOG=info", "ZUB_BACKUP_AUTO_ENABLED=0",
                 "ZUB_OTA_ARCH=aarch64", "ZUB_OTA_MANIFEST_URL=" + updates_.url("/manifest.json"),
                 "PATH=" + fakes_.bin_dir().string() + ":/usr/bin:/bin",
                 "BRIX_FAKE_STATE=" + (fakes_.bin_dir().parent_path() / "state").string(),
                 "BRIX_OTA_VERIFIER=" + std::string(BRIX_SERVER_BINARY),
                 "BRIX_OTA_PENDING=" + (updates / "staging/PENDING").string()})
            env.push_back(e);
        // The administrator whose sessions admin_claims() stands for has changed its password.
        test::open_migrated_database(data_ / "zub.db");
        // Emplacing destroys the server of an earlier start, if there is one. The wait makes sure
        // that requests sent after start() find it listening.
        server_.emplace(std::move(env), data_ / "stderr.log");
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }

    // Publishes a manifest for the version; a newer one comes with a bundle to install.
    void publish(const std::string& version, const std::string& bundle = test::make_bundle({{.name = "brix-server",
                                                                                             .content = "#!/bin/sh\n",
                                                                                             .mode = 0755}})) const {
        // The bundle goes up before the manifest that names it, so a server already polling does
        // not read of a bundle that is not there yet.
        updates_.put("b.tar.xz", bundle);
        // The digest is taken from the very bytes published, so even a damaged bundle matches its
        // manifest and fails later, when it is unpacked.
        updates_.put("manifest.json", test::signed_manifest_document({.variant = "standard",
                                                                      .version = version,
                                                                      .bundle_url = updates_.url("/b.tar.xz"),
                                                                      .bundle_sha256 = test::sha256_hex(bundle),
                                                                      .min_from = "",
                                                                      .issued_at = "now"}));
    }

    test::HttpReply call(const std::string& method, const std::string& target, const auth::Claims& claims) const {
        return test::call_as(server_->port(), claims, {.method = method, .target = target});
    }
    test::HttpReply check_now() const { return call("POST", "/api/ota/check-now", test::admin_claims()); }
    // An error reply is a JSON object too, so it gets through here; the caller's at() then throws
    // on the missing key.
    boost::json::object status() const {
        return boost::json::parse(call("GET", "/api/ota/status", test::admin_claims()).body).as_object();
    }
    // Counts the fetches of the polling thread and of check-now alike, since the update server
    // records both.
    std::size_t manifest_fetches() const {
        std::size_t n = 0;
        for (const auto& [path, agent] : updates_.requests()) n += path == "/manifest.json";
        return n;
    }
    // Reads the live server's database over a separate read-only connection. Rows come oldest
    // first, so back() is the latest check.
    std::vector<std::string> audit_targets() const {
        SQLite::Database db((data_ / "zub.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement rows(db, "SELECT target FROM audit_log WHERE action = 'ota.check_now' ORDER BY id");
        std::vector<std::string> out;
        while (rows.executeStep()) out.push_back(rows.getColumn(0).getString());
        return out;
    }
    // Zero here after a poll means that it stopped before the download.
    std::size_t bundle_fetches() const {
        std::size_t n = 0;
        for (const auto& [path, agent] : updates_.requests()) n += path == "/b.tar.xz";
        return n;
    }
    // Each finished install adds "begin" and "end" lines; tests read empty text as no install
    // having begun.
    std::string apply_log() const { return test::read_file(fakes_.bin_dir().parent_path() / "state/apply.log"); }

    test::TempDir data_;
    test::FakeHelpers fakes_{"sudo", "systemctl", "journalctl", "ldd", "df"};
    test::UpdateServer updates_;
    // Declared last and so destroyed first, before the directories, commands and update server
    // that it uses. It stays empty until start(), which lets a test prepare its files beforehand.
    std::optional<test::ServerProcess> server_;
};

TEST_F(OtaRoutesTest, FreshStatusThenAFailedAndACurrentCheck) {
    start();
    EXPECT_EQ(call("GET", "/api/ota/status", test::admin_claims()).body,
              R"({"arch":"aarch64","available_version":null,"current_version":"2025-01-01","database_warning":null,)"
              R"("last_apply":null,)"
              R"("last_poll_at":null,"last_poll_error":null,"last_poll_note":null,"last_poll_ok":false,)"
              R"("refused_versions":[],"upgrade_available":false,"variant":"standard"})");

    // Nothing published yet: the server answers 404.
    const auto failed = check_now();
    // The client gets a general message; the cause is found in the status, the server's log and
    // the audit row.
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"error":"Internal server error"})");
    auto after = status();
    EXPECT_EQ(after.at("last_poll_ok"), false);
    EXPECT_EQ(after.at("last_poll_error"),
              boost::json::value("http GET " + updates_.url("/manifest.json") + " returned 404 Not Found"));
    EXPECT_TRUE(after.at("last_poll_at").is_string());
    EXPECT_TRUE(server_->stderr_text().contains("OTA check failed: http GET ")) << server_->stderr_text();

    // Offering the installed version makes the check succeed with nothing to install:
    // available_version is filled in while upgrade_available stays false.
    publish("2025-01-01");
    const auto current = check_now();
    EXPECT_EQ(current.status, 200);
    EXPECT_EQ(current.body, R"({"status":"ok"})");
    after = status();
    EXPECT_EQ(after.at("last_poll_ok"), true);
    // A successful poll clears the error that the failed one left.
    EXPECT_EQ(after.at("last_poll_error"), nullptr);
    EXPECT_EQ(after.at("available_version"), "2025-01-01");
    EXPECT_EQ(after.at("upgrade_available"), false);

    // Each check leaves one row, whose target is the error text or "ok".
    EXPECT_EQ(audit_targets(), (std::vector<std::string>{
                                   "http GET " + updates_.url("/manifest.json") + " returned 404 Not Found", "ok"}));
}

// What the apply unit left (here after a rollback) is in the status, key by key in order.
TEST_F(OtaRoutesTest, TheApplyUnitsOutcomeAndRefusalsAreShown) {
    data_.write("root/var/lib/zub-ota-apply/outcome.json",
                R"({"version":"2025-03-01","result":"rolled_back","reason":"watchdog","at":"2025-03-01T10:00:00Z"})");
    data_.write("root/var/lib/zub-ota-apply/refused.json",
                R"({"versions":[{"version":"2025-03-01","reason":"watchdog","at":"2025-03-01T10:00:00Z"}]})");
    start();
    const auto body = call("GET", "/api/ota/status", test::admin_claims()).body;
    // The message is not in the file: it is put together from the result, version and reason. The
    // keys come out alphabetically, although the file starts with the version.
    EXPECT_TRUE(body.contains(R"("last_apply":{"at":"2025-03-01T10:00:00Z","message":"rolled back from 2025-03-01: )"
                              R"(watchdog","reason":"watchdog","result":"rolled_back","version":"2025-03-01"},)"))
        << body;
    EXPECT_TRUE(body.contains(
        R"("refused_versions":[{"at":"2025-03-01T10:00:00Z","reason":"watchdog","version":"2025-03-01"}],)"))
        << body;
}

// A database a later release migrated (and no rollback gave back) is used as it is, and every
// start says so.
TEST_F(OtaRoutesTest, ADatabaseOfANewerSchemaIsNamedAtEveryStart) {
    // The last migration is taken as the newest schema this build knows. The row added below is
    // one higher: with 12 known, it says 13.
    const int known = db::migrations().back().version;
    test::open_migrated_database(data_ / "zub.db")
        ->lock()
        ->exec(fmt::format("INSERT INTO schema_version VALUES ({}, datetime('now'))", known + 1));
    const auto warning = fmt::format("database schema {} is newer than this release's {}", known + 1, known);
    // start() opens and migrates the same file again each time, so the second run also shows that
    // the newer row survives this and that the warning is not given just once.
    for (int run = 0; run < 2; ++run) {
        start();
        EXPECT_EQ(status().at("database_warning"), boost::json::value(warning));
        EXPECT_TRUE(server_->stderr_text().contains(warning)) << server_->stderr_text();
        server_.reset();
    }
}

TEST_F(OtaRoutesTest, RolesAndTheFailureLimit) {
    // Loopback is a trusted network here: a request without a token is a viewer's.
    start({"ZUB_OTA_ENABLED=0", "ZUB_TRUST_LOCAL_CIDR=127.0.0.0/8"});
    const auto refused = test::http_call(server_->port(), {.method = "POST", .target = "/api/ota/check-now"});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"Admin access required"})");
    // The same request without a token may read the status, so it is the role that stops the
    // check, not a missing login.
    EXPECT_EQ(test::http_call(server_->port(), {.target = "/api/ota/status"}).status, 200);
    // The role is checked before the poll: the refused request caused no fetch.
    EXPECT_EQ(manifest_fetches(), 0u);

    // Nothing is published, so each check ends in a 404 and counts as a failure. Five are let
    // through; the sixth is refused without polling, which keeps the fetches at five.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(check_now().status, 500);
    const auto limited = check_now();
    EXPECT_EQ(limited.status, 403);
    EXPECT_EQ(limited.body, R"({"error":"rate limited"})");
    EXPECT_EQ(limited.header("Retry-After"), std::nullopt);
    EXPECT_EQ(manifest_fetches(), 5u);
    // Refusals by role or limit are not audited.
    EXPECT_EQ(audit_targets().size(), 5u);
}

TEST_F(OtaRoutesTest, SuccessesDoNotCountTowardsTheLimit) {
    start();
    publish("2025-01-01");
    // Eight checks are more than the five failures that would bring the refusal, so a limit that
    // counted successes would show here.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(check_now().status, 200) << i;
}

TEST_F(OtaRoutesTest, PollsNeverOverlapSoInstallsRunOneAtATime) {
    // The delay stretches each install, so two running at once would mix their lines in the log.
    fakes_.set_sleep("systemctl", 0.3);
    publish("2025-03-01");
    // The thread polls about every second; each poll installs, as the version stays newer.
    start({"ZUB_OTA_ENABLED=1", "ZUB_OTA_INTERVAL_SECS=0"});
    // Waiting for the first "begin" means that the two checks below compete with a thread that is
    // already installing.
    ASSERT_TRUE(test::eventually([&] { return apply_log().starts_with("begin"); }, 15s)) << server_->stderr_text();
    // Each call blocks until its poll is over, so the two need threads of their own to be pending
    // together.
    auto first = std::async(std::launch::async, [&] { return check_now().status; });
    auto second = std::async(std::launch::async, [&] { return check_now().status; });
    EXPECT_EQ(first.get(), 200);
    EXPECT_EQ(second.get(), 200);
    // An install that completed leaves an upgrade available.
    const auto after = status();
    EXPECT_EQ(after.at("upgrade_available"), true);
    EXPECT_EQ(after.at("available_version"), "2025-03-01");
    // One install writes 10 characters, so this waits for 40, four installs: enough for the two
    // checks and the thread's own.
    ASSERT_TRUE(test::eventually([&] { return apply_log().size() >= std::string("begin\nend\n").size() * 4; }, 20s));
    // The thread's poll under way finishes before the server exits.
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    // Read after the server has exited, so no install is half written. The log is then cut into
    // pieces of 10 characters, and overlapping installs would give "begin\nbegin" in one of them.
    const auto log = apply_log();
    for (std::size_t at = 0; at < log.size(); at += 10) EXPECT_EQ(log.substr(at, 10), "begin\nend\n") << log;
}

// Whoever answers the manifest URL is not trusted: a complete JSON value with bytes after it
// is a failed poll, recorded and logged, and the thread polls again.
TEST_F(OtaRoutesTest, BytesAfterTheManifestFailThePollAndTheThreadGoesOn) {
    // "82" is a whole JSON number by itself, so the parser stops at the "-", which is column 3 in
    // the expected error.
    updates_.put("manifest.json", "82-0");
    start({"ZUB_OTA_ENABLED=1", "ZUB_OTA_INTERVAL_SECS=0"});
    const std::string failed = "ota: poll failed: manifest parse: extra data at line 1 column 3";
    // A third fetch proves that the thread outlived the earlier failures.
    ASSERT_TRUE(test::eventually([&] { return manifest_fetches() >= 3; }, 20s)) << server_->stderr_text();
    ASSERT_TRUE(server_->wait_logged(failed)) << server_->stderr_text();

    EXPECT_EQ(check_now().status, 500);
    const auto after = status();
    EXPECT_EQ(after.at("last_poll_ok"), false);
    EXPECT_EQ(after.at("last_poll_error"), "manifest parse: extra data at line 1 column 3");
    EXPECT_EQ(server_->stop(SIGTERM), 0) << server_->stderr_text();
}

// A signed bundle cut inside a header: libarchive reports it without a text.
// The bundle is the release's fault: it is downloaded once, and again only when the operator
// names it.
TEST_F(OtaRoutesTest, ASignedTruncatedBundleFailsOnePollAndIsNotDownloadedAgain) {
    // The first entry fills two 512-byte blocks, header and content. The second has a name of 4 +
    // 150 + 5 = 159 characters, more than the 100 that a tar header's name field holds, so it
    // needs extra header data.
    const auto tar = test::make_tar({{.name = "brix-server", .content = "#!/bin/sh\n", .mode = 0755},
                                     {.name = "web/" + std::string(150, 'a') + ".html", .content = "<html>"}});
    // substr() would return the whole archive if it were no longer than the cut, and nothing would
    // be truncated.
    ASSERT_GT(tar.size(), 2036u);
    publish("2025-03-01", tar.substr(0, 2036));
    start({"ZUB_OTA_ENABLED=1", "ZUB_OTA_INTERVAL_SECS=0"});
    // The two messages come from different polls: the first downloads the bundle and fails on it,
    // a later one finds the version refused and skips the download.
    ASSERT_TRUE(server_->wait_logged("ota: poll failed: bad tar entry: (no error text)")) << server_->stderr_text();
    ASSERT_TRUE(server_->wait_logged("ota: version 2025-03-01 is not downloaded again: refused at "))
        << server_->stderr_text();

    // Skipping a refused version is a successful check, and the bundle count stays at one.
    EXPECT_EQ(check_now().status, 200);
    EXPECT_EQ(bundle_fetches(), 1u);
    EXPECT_EQ(status().at("refused_versions").as_array().at(0).at("reason"), "bad tar entry: (no error text)");
    // The thread polls every second too, so the audit, not the status, tells this poll's error.
    EXPECT_EQ(call("POST", "/api/ota/check-now?retry=2025-03-01", test::admin_claims()).status, 500);
    EXPECT_EQ(audit_targets().back(), "bad tar entry: (no error text)");
    EXPECT_EQ(bundle_fetches(), 2u);
    // Both attempts failed before the install step, so nothing was applied.
    EXPECT_TRUE(apply_log().empty());
    EXPECT_EQ(server_->stop(SIGTERM), 0) << server_->stderr_text();
}

// A restart in flight cuts forwarding, the WebSocket and video: an armed vehicle defers the
// install, and the first poll after disarming applies it.
TEST_F(OtaRoutesTest, AnArmedVehicleDefersTheInstallUntilItDisarms) {
    // The port goes into the database before the start, so the server comes up with telemetry
    // already listening where the heartbeats are sent.
    const auto port = test::free_udp_port();
    test::open_migrated_database(data_ / "zub.db")
        ->lock()
        ->exec("UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', udp_bind_port = " +
               std::to_string(port) + " WHERE id = 1");
    publish("2025-03-01");
    start();
    test::UdpPeer fc;
    // Sends a new heartbeat on each try, because a UDP datagram sent before the server listens is
    // lost, and returns once arm-stats shows the wanted state.
    const auto reported = [&](std::uint8_t base_mode, std::string_view armed) {
        return test::eventually(
            [&] {
                fc.send_to(port, test::heartbeat(2, 3, base_mode, 0));
                return call("GET", "/api/telemetry/arm-stats", test::admin_claims()).body.contains(armed);
            },
            15s);
    };
    // Bit 0x80 of a MAVLink base mode is the armed flag: 0x81 has it set, and the 0x01 sent later
    // has not.
    ASSERT_TRUE(reported(0x81, R"("armed":true)")) << server_->stderr_text();

    const auto deferred = check_now();
    // A deferral is a successful check, not a failed one.
    EXPECT_EQ(deferred.status, 200);
    EXPECT_EQ(deferred.body, R"({"status":"ok"})");
    EXPECT_TRUE(
        server_->wait_logged("ota: deferring apply of 2025-03-01: vehicle armed. The next poll after "
                             "disarming will apply normally."));
    // The armed state is looked at before the download, so not even the bundle was fetched.
    EXPECT_EQ(bundle_fetches(), 0u);
    EXPECT_TRUE(apply_log().empty());
    auto after = status();
    // The upgrade stays on offer while it is deferred.
    EXPECT_EQ(after.at("upgrade_available"), true);
    EXPECT_EQ(after.at("available_version"), "2025-03-01");

    ASSERT_TRUE(reported(0x01, R"("armed":false)")) << server_->stderr_text();
    // Nothing is published anew: the same manifest that was deferred now leads to one download and
    // one complete install.
    EXPECT_EQ(check_now().status, 200);
    EXPECT_EQ(bundle_fetches(), 1u);
    EXPECT_EQ(apply_log(), "begin\nend\n");
}

}  // namespace
}  // namespace brix
