#include "services/ota/install.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "device/space_floors.hpp"
#include "release_version.hpp"
#include "services/ota/apply_unit.hpp"
#include "services/ota/manifest_signature.hpp"
#include "services/ota/ota_log.hpp"
#include "services/telemetry/vehicle_state.hpp"
#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/update_bundles.hpp"
#include "support/update_server.hpp"

namespace brix::ota {
namespace {

namespace fs = std::filesystem;
using test::BundleEntry;
using Kind = BundleEntry::Kind;

const std::vector<std::string> kApplyCall{"-n", "/bin/systemctl", "start", "--wait", "zub-ota-apply.service"};
const std::vector<std::string> kRestartCall{"-n", "/bin/systemctl", "--no-block", "restart", "brix.service"};

// Peak resident size of this process, in bytes.
std::uint64_t peak_rss() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// One device tree under a temporary root, the local update server, and fakes for every helper
// an install runs: sudo and systemctl play the apply unit by running the real binary's staged
// update check.
class OtaInstall : public ::testing::Test {
protected:
    OtaInstall() {
        fakes_.use_script("sudo", "ota-sudo");
        fakes_.use_script("systemctl", "ota-systemctl");
        env_.set("BRIX_OTA_VERIFIER", BRIX_SERVER_BINARY).set("BRIX_OTA_PENDING", pending().string());
        set_uptime("86400.25 100.00\n");
        settings_.variant = "standard";
        settings_.updates_dir = root_ / "var/lib/brix/updates";
        settings_.uptime_file = root_ / "proc/uptime";
    }

    void set_uptime(std::string_view text) const { root_.write("proc/uptime", text); }
    fs::path updates() const { return root_ / "var/lib/brix/updates"; }
    fs::path pending() const { return updates() / "staging/PENDING"; }
    fs::path staging(std::string_view version = "2025-03-01") const { return updates() / "staging" / version; }

    // Publishes the bundle at /b.tar.xz and answers the envelope a poll would have verified.
    ManifestEnvelope publish(const std::string& bundle, std::string digest = {}) const {
        server_.put("b.tar.xz", bundle);
        ManifestClaims claims{.variant = "standard",
                              .version = "2025-03-01",
                              .bundle_url = server_.url("/b.tar.xz"),
                              .bundle_sha256 = digest.empty() ? test::sha256_hex(bundle) : digest,
                              .min_from = "",
                              .issued_at = "2025-03-01T00:00:00Z"};
        return with_url(std::move(claims));
    }
    static ManifestEnvelope with_url(ManifestClaims claims) {
        auto signature = test::sign_with_test_key(canonical_claims_json(claims));
        return {.claims = std::move(claims), .signature_b64 = std::move(signature)};
    }

    static std::string good_bundle(unsigned binary_mode = 0755) {
        return test::make_bundle({{.name = "brix-server", .content = "#!/bin/sh\n", .mode = binary_mode},
                                  {.name = "web", .kind = Kind::kDirectory, .mode = 0755},
                                  {.name = "web/index.html", .content = "<html>"}});
    }

    std::expected<InstallOutcome, std::string> install(const ManifestEnvelope& envelope) const {
        auto installed = install_update(settings_, envelope, arm_, limits_);
        if (!installed) return std::unexpected(installed.error().text);
        return *installed;
    }
    // Whose fault a failed install was.
    std::optional<FaultKind> fault(const ManifestEnvelope& envelope) const {
        const auto installed = install_update(settings_, envelope, arm_, limits_);
        return installed ? std::nullopt : std::optional(installed.error().kind);
    }

    // Nothing was staged or applied, and no partial download is left behind.
    void expect_nothing_staged() const {
        EXPECT_FALSE(fs::exists(updates() / "staging"));
        EXPECT_FALSE(fs::exists(updates() / "bundle.tar.xz.download"));
        EXPECT_TRUE(fakes_.calls("sudo").empty());
    }

    test::TempDir root_;
    test::FakeHelpers fakes_{"sudo", "systemctl", "journalctl", "ldd", "df"};
    test::ScopedEnv env_;
    test::UpdateServer server_;
    OtaSettings settings_;
    telemetry::ArmState arm_;
    InstallLimits limits_;
};

TEST_F(OtaInstall, StagesAppliesCommitsAndRequestsARestart) {
    const auto bundle = test::make_bundle(
        {{.name = "./brix-server", .content = "#!/bin/sh\n", .mode = 06755},
         {.name = "tools", .kind = Kind::kDirectory, .mode = 01777},
         {.name = "tools/x", .content = "x", .mode = 02640},
         {.name = "post-install.sh", .content = "#!/bin/sh\ntouch \"$(dirname \"$0\")/post-ran\"\n", .mode = 0600}});
    const auto envelope = publish(bundle);
    test::LogCapture log(kOtaLogTarget);

    const auto installed = install(envelope);
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(test::read_file(staging() / "bundle.tar.xz"), bundle);
    EXPECT_EQ(test::read_file(staging() / "manifest.json"),
              R"({"claims":{"variant":"standard","version":"2025-03-01","bundle_url":")" + server_.url("/b.tar.xz") +
                  R"(","bundle_sha256":")" + test::sha256_hex(bundle) +
                  R"(","min_from":"","issued_at":"2025-03-01T00:00:00Z"},"signature_b64":")" + envelope.signature_b64 +
                  "\"}");
    EXPECT_EQ(test::read_file(pending()), staging().string() + "\n");
    EXPECT_FALSE(fs::exists(updates() / "staging/PENDING.new"));
    EXPECT_FALSE(fs::exists(updates() / "bundle.tar.xz.download"));
    // The fake apply unit ran the real staged-update check, which passed.
    EXPECT_EQ(test::read_file(fakes_.bin_dir().parent_path() / "state/apply.log"), "begin\nend\n");
    EXPECT_TRUE(fs::exists(staging() / "post-ran"));
    EXPECT_TRUE(fs::exists(staging() / "COMMIT"));
    EXPECT_EQ(fakes_.calls("sudo"), (std::vector<std::vector<std::string>>{kApplyCall, kRestartCall}));

    // Only permission bits survive; set-id and sticky bits never do.
    EXPECT_EQ(fs::status(staging() / "brix-server").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(staging() / "tools").permissions(), fs::perms(0777));
    EXPECT_EQ(fs::status(staging() / "tools/x").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(staging() / "post-install.sh").permissions(), fs::perms(0755));

    EXPECT_EQ(server_.requests(),
              (std::vector<std::pair<std::string, std::string>>{{"/b.tar.xz", "brix-server-ota/" BRIX_VERSION}}));
    EXPECT_EQ(log.count("ota: zub-ota-apply.service completed cleanly"), 1u);
    EXPECT_EQ(log.count("ota: post-install.sh completed"), 1u);
    EXPECT_EQ(log.count("ota: applied 2025-03-01; requesting systemd restart"), 1u);
    EXPECT_EQ(log.count("ota: systemctl restart dispatched"), 1u);
}

TEST_F(OtaInstall, RefusedBundlesAreRemovedWithWhatTheyUnpacked) {
    settings_.max_bundle_bytes = 1 << 20;
    const std::string zeros(settings_.max_bundle_bytes, '\0');
    struct Case {
        std::vector<BundleEntry> entries;
        std::string error;
    };
    const Case cases[] = {
        {{{.name = "first"}, {.name = "../evil"}},
         "bundle entry ../evil has absolute or parent-dir component — refusing to unpack"},
        {{{.name = "a/../../evil"}},
         "bundle entry a/../../evil has absolute or parent-dir component — refusing to unpack"},
        {{{.name = "/etc/passwd"}},
         "bundle entry /etc/passwd has absolute or parent-dir component — refusing to unpack"},
        {{{.name = "brix-server", .content = "x"}, {.name = "link", .content = "brix-server", .kind = Kind::kSymlink}},
         "bundle entry link has disallowed type symlink — refusing to unpack"},
        {{{.name = "brix-server", .content = "x"}, {.name = "hard", .content = "brix-server", .kind = Kind::kHardlink}},
         "bundle entry hard has disallowed type hard link — refusing to unpack"},
        {{{.name = "pipe", .kind = Kind::kFifo}}, "bundle entry pipe has disallowed type fifo — refusing to unpack"},
        // The later of two binaries would be the one installed.
        {{{.name = "brix-server", .content = "x"}, {.name = "./brix-server", .content = "y"}},
         "bundle entry ./brix-server appears twice — refusing to unpack"},
        {{{.name = "other", .content = "x"}}, "bundle missing brix-server at " + staging().string() + "/brix-server"},
        // A few kilobytes of xz that unpack past the bound: the entry that crosses it is refused.
        {{{.name = "brix-server", .content = "x"},
          {.name = "a", .content = zeros.substr(1)},
          {.name = "b", .content = "yz"}},
         "unpack entry b: bundle unpacks to more than 1048576 bytes (the size bound) — refusing to unpack"},
    };
    for (const auto& c : cases) {
        fs::remove_all(updates());
        const auto installed = install(publish(test::make_bundle(c.entries)));
        ASSERT_FALSE(installed) << c.error;
        EXPECT_EQ(installed.error(), c.error);
        // What the bundle holds is its own fault: the version is remembered, not fetched again.
        EXPECT_EQ(fault(publish(test::make_bundle(c.entries))), FaultKind::kRelease) << c.error;
        EXPECT_FALSE(fs::exists(updates() / "staging/evil"));
        EXPECT_FALSE(fs::exists(updates() / "evil"));
        EXPECT_FALSE(fs::exists(staging())) << c.error;
        EXPECT_FALSE(fs::exists(pending()));
    }
    EXPECT_TRUE(fakes_.calls("sudo").empty());
}

// A ustar archive of one empty file whose name field is empty, which no archive writer makes.
std::string nameless_tar() {
    std::string header(512, '\0');
    header.replace(100, 8, "0000644");
    header.replace(108, 8, "0000000");
    header.replace(116, 8, "0000000");
    header.replace(124, 12, "00000000000");
    header.replace(136, 12, "00000000000");
    header.replace(148, 8, "        ");
    header[156] = '0';
    header.replace(257, 8,
                   std::string("ustar\0"
                               "00",
                               8));
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    header.replace(148, 7, std::string(checksum, 6) + std::string(1, '\0'));
    return header + std::string(1024, '\0');
}

TEST_F(OtaInstall, AnEntryWithoutANameIsRefused) {
    const auto installed = install(publish(test::xz_compress(nameless_tar())));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "bad tar entry: empty path");
    EXPECT_FALSE(fs::exists(pending()));
}

TEST_F(OtaInstall, DownloadRefusalsLeaveNothingStaged) {
    const auto bundle = good_bundle();
    std::string wrong = test::sha256_hex("other");
    struct Case {
        std::string name;
        ManifestEnvelope envelope;
        std::string error;
    };
    auto at = [&](std::string url) {
        auto envelope = publish(bundle);
        envelope.claims.bundle_url = std::move(url);
        return envelope;
    };
    const auto password_url = server_.url("/status/404").insert(7, "ota:s3cret@");
    const Case cases[] = {
        {"digest", publish(bundle, wrong),
         "bundle sha256 mismatch: manifest=" + wrong + " actual=" + test::sha256_hex(bundle)},
        {"short digest", publish(bundle, wrong.substr(1)), "manifest bundle_sha256 is not 64 hex chars (got 63 chars)"},
        {"404", at(server_.url("/status/404")), "http GET " + server_.url("/status/404") + " returned 404 Not Found"},
        {"500", at(server_.url("/status/500")),
         "http GET " + server_.url("/status/500") + " returned 500 Internal Server Error"},
        {"unknown status", at(server_.url("/status/599")),
         "http GET " + server_.url("/status/599") + " returned 599 <unknown status code>"},
        {"password", at(password_url),
         "http GET " + server_.url("/status/404").insert(7, "ota:***@") + " returned 404 Not Found"},
    };
    for (const auto& c : cases) {
        const auto installed = install(c.envelope);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error(), c.error) << c.name;
        expect_nothing_staged();
    }
}

TEST_F(OtaInstall, OtherSchemesAreRefusedAlsoAfterARedirect) {
    const auto bundle = good_bundle();
    for (const std::string& url : {std::string("file:///etc/passwd"), server_.url("/redirect?to=file:///etc/passwd"),
                                   std::string("ftp://127.0.0.1/b")}) {
        auto envelope = publish(bundle);
        envelope.claims.bundle_url = url;
        const auto installed = install(envelope);
        ASSERT_FALSE(installed) << url;
        EXPECT_TRUE(installed.error().starts_with("http GET " + url + ": ")) << installed.error();
        expect_nothing_staged();
    }
}

TEST_F(OtaInstall, AStalledServerHitsTheTimeLimit) {
    auto envelope = publish(good_bundle());
    envelope.claims.bundle_url = server_.url("/stall");
    limits_.download = std::chrono::seconds(1);
    const auto installed = install(envelope);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("http GET " + server_.url("/stall") + ": ")) << installed.error();
    expect_nothing_staged();
}

TEST_F(OtaInstall, AnEndlessBodyStopsAtTheCapWithoutGrowingMemory) {
    auto envelope = publish(good_bundle());
    envelope.claims.bundle_url = server_.url("/endless");
    settings_.max_bundle_bytes = 64ULL << 20;
    const auto before = peak_rss();
    const auto installed = install(envelope);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "http body read: body larger than 67108864 bytes");
    EXPECT_LT(peak_rss() - before, 16ULL << 20);
    expect_nothing_staged();
}

TEST_F(OtaInstall, ASelfSignedHttpsServerIsRefused) {
    const test::UpdateServer tls(test::UpdateServer::Scheme::kHttps);
    const auto bundle = good_bundle();
    tls.put("b.tar.xz", bundle);
    auto envelope = publish(bundle);
    envelope.claims.bundle_url = tls.url("/b.tar.xz");
    const auto installed = install(envelope);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("http GET " + tls.url("/b.tar.xz") + ": SSL certificate problem"))
        << installed.error();
    EXPECT_TRUE(tls.requests().empty());
    expect_nothing_staged();
}

TEST_F(OtaInstall, TooLittleSpaceIsRefusedAfterTheDigest) {
    const auto bundle = good_bundle();
    fakes_.set_stdout("df", "     1B-blocks Avail\n1000 100\n\n");
    const auto installed = install(publish(bundle));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "insufficient disk space at " + updates().string() + ": need " +
                                     std::to_string(3 * bundle.size()) + " bytes (3× bundle), have 100");
    EXPECT_EQ(fakes_.calls("df"),
              (std::vector<std::vector<std::string>>{{"-B1", "--output=size,avail", updates().string()}}));
    expect_nothing_staged();
    // The device's fault: the version is tried again once there is room.
    EXPECT_EQ(fault(publish(bundle)), FaultKind::kNoSpace);
}

// Another writer has left the card little more than the download's floor: the download stops
// there, leaving the floor to the writers after it, with nothing of it kept; the device's fault.
TEST_F(OtaInstall, TheDownloadStopsAtItsFloor) {
    const std::string bundle(12 * device::kMiB, 'b');
    const auto envelope = publish(bundle);
    const auto refused = test::on_small_file_system(updates(), 56 * device::kMiB, [&] {
        const auto installed = install_update(settings_, envelope, arm_, limits_);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind, FaultKind::kNoSpace);
        EXPECT_TRUE(installed.error().text.starts_with("the update download stopped after ")) << installed.error().text;
        EXPECT_GE(test::free_bytes(updates()), device::space_floor(device::SpaceWriter::kUpdateDownload));
        expect_nothing_staged();
    });
    if (!refused.empty()) GTEST_SKIP() << refused;
}

TEST_F(OtaInstall, TheBootGraceDefersWithoutDownloading) {
    set_uptime("120.55 1.00\n");
    const auto envelope = publish(good_bundle());
    test::LogCapture log(kOtaLogTarget);
    EXPECT_EQ(install(envelope), InstallOutcome::kDeferredBootGrace);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(updates()));
    EXPECT_EQ(log.count("ota: deferring apply of 2025-03-01: uptime 120s < boot grace 300s. Next poll after the window "
                        "will apply normally; override with ZUB_OTA_BOOT_GRACE_SECS=0 if needed."),
              1u);

    settings_.boot_grace_secs = 0;
    EXPECT_EQ(install(envelope), InstallOutcome::kApplied);
    EXPECT_TRUE(fs::exists(staging() / "COMMIT"));
}

// A restart in flight is a loss of the link, so an armed vehicle defers the install as the
// boot grace does, and the first install after disarming goes ahead.
TEST_F(OtaInstall, AnArmedVehicleDefersWithoutDownloading) {
    const auto envelope = publish(good_bundle());
    test::LogCapture log(kOtaLogTarget);
    arm_.armed = true;
    EXPECT_EQ(install(envelope), InstallOutcome::kDeferredArmed);
    EXPECT_TRUE(server_.requests().empty());
    expect_nothing_staged();
    EXPECT_EQ(log.count("ota: deferring apply of 2025-03-01: vehicle armed. The next poll after disarming will apply "
                        "normally."),
              1u);

    arm_.armed = false;
    EXPECT_EQ(install(envelope), InstallOutcome::kApplied);
    EXPECT_TRUE(fs::exists(staging() / "COMMIT"));
}

TEST_F(OtaInstall, MissingLibrariesStopBeforeAnythingIsApplied) {
    fakes_.set_stdout("ldd",
                      "\tlibfoo.so.1 => not found\n\tlibc.so.6 => /lib/libc.so.6 (0x1)\n\tlibbar.so => not found\n");
    const auto installed = install(publish(good_bundle()));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "refusing to apply bundle: new binary links against missing system libraries: libfoo.so.1, libbar.so — "
              "install the missing system package(s) on the device, then retry the OTA. Old binary remains live + "
              "functional.");
    EXPECT_EQ(fakes_.calls("ldd"), (std::vector<std::vector<std::string>>{{(staging() / "brix-server").string()}}));
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_TRUE(fakes_.calls("sudo").empty());
}

TEST_F(OtaInstall, ASudoRefusalGivesTheRecoveryMessageWithTheJournal) {
    fakes_.set_exit("sudo", 1);
    fakes_.set_stderr("sudo", "sudo: a password is required\n");
    fakes_.set_stdout("journalctl", "  apply: step one\napply: step two\n\n");
    const auto installed = install(publish(good_bundle()));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              classify_sudo_failure(1, "sudo: a password is required\n", "apply: step one\napply: step two"));
    EXPECT_TRUE(
        installed.error().starts_with("zub-ota-apply.service failed (exit Some(1)): privileged OTA apply could "
                                      "not be started by brix-server."));
    EXPECT_TRUE(installed.error().ends_with("Raw detail: apply: step one\napply: step two")) << installed.error();
    EXPECT_EQ(fakes_.calls("journalctl"),
              (std::vector<std::vector<std::string>>{
                  {"-u", "zub-ota-apply.service", "-n", "10", "--no-pager", "--output=cat"}}));
    // Staged and named, but not applied.
    EXPECT_TRUE(fs::exists(pending()));
    EXPECT_FALSE(fs::exists(staging() / "COMMIT"));
    EXPECT_EQ(fakes_.calls("sudo"), (std::vector<std::vector<std::string>>{kApplyCall}));
}

// The unit leaves its reason where the server's user can read it, which the journal may not be.
TEST_F(OtaInstall, ARefusedApplyReportsTheUnitsOwnReason) {
    settings_.paths = Paths(root_.path());
    env_.set("BRIX_OTA_VERIFIER", "/bin/false");
    const std::string reason = "self-check: load brix-ota.so: the module is of build 1; this binary is build 2";
    root_.write("var/lib/zub-ota-apply/outcome.json", R"({"version":"2025-03-01","result":"refused","reason":")" +
                                                          reason + R"(","at":"2025-03-01T10:00:00Z"})");
    fakes_.set_stdout("journalctl", "No journal files were opened due to insufficient permissions.\n");
    const auto installed = install(publish(good_bundle()));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "zub-ota-apply.service failed (exit Some(1)): " + reason);
    EXPECT_TRUE(fakes_.calls("journalctl").empty());

    // An outcome of another version says nothing about this run: the journal it is.
    root_.write("var/lib/zub-ota-apply/outcome.json",
                R"({"version":"2025-02-01","result":"refused","reason":"old","at":"2025-02-01T10:00:00Z"})");
    const auto again = install(publish(good_bundle()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(),
              "zub-ota-apply.service failed (exit Some(1)): No journal files were opened due to insufficient "
              "permissions.");
}

TEST_F(OtaInstall, WithoutSudoTheTextNamesTheRuleThePackageShips) {
    fakes_.restrict_path({});
    fs::remove(fakes_.bin_dir() / "sudo");
    const auto installed = install(publish(good_bundle()));
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("could not invoke sudo /bin/systemctl start zub-ota-apply.service: "))
        << installed.error();
    EXPECT_TRUE(
        installed.error().ends_with(" — is the sudoers drop-in installed? (BRIX_OTA_APPLY in /etc/sudoers.d/brix)"))
        << installed.error();
}

// systemd stops the whole service for the restart, the sudo that asked for it included.
TEST_F(OtaInstall, ARestartRequestEndedByTheStopIsLoggedAsDispatched) {
    std::ofstream(fakes_.bin_dir().parent_path() / "state/systemctl.restart-stopped").put('\n');
    test::LogCapture log(kOtaLogTarget);
    ASSERT_TRUE(install(publish(good_bundle())));
    EXPECT_EQ(
        log.count("ota: systemctl restart dispatched; the service's stop ended the request (signal: 15 (SIGTERM))"),
        1u);
    EXPECT_EQ(log.count("ota: systemctl restart failed"), 0u);
}

TEST_F(OtaInstall, AnApplyUnitPastItsLimitIsKilled) {
    fakes_.set_sleep("systemctl", 3);
    limits_.apply.apply = std::chrono::seconds(1);
    const auto installed = install(publish(good_bundle()));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "zub-ota-apply.service did not finish within 1 s: ");
    EXPECT_FALSE(fs::exists(staging() / "COMMIT"));
}

TEST_F(OtaInstall, AHangingPostInstallIsKilledAndTheUpdateStillCommits) {
    const auto bundle =
        test::make_bundle({{.name = "brix-server", .content = "#!/bin/sh\n", .mode = 0755},
                           {.name = "post-install.sh", .content = "#!/bin/sh\nexec sleep 200\n", .mode = 0755}});
    limits_.post_install = std::chrono::seconds(1);
    test::LogCapture log(kOtaLogTarget);
    ASSERT_TRUE(install(publish(bundle)));
    EXPECT_EQ(
        log.count(
            "ota: post-install.sh failed after swap; continuing with COMMIT + restart: exceeded 1s timeout; killed"),
        1u);
    EXPECT_TRUE(fs::exists(staging() / "COMMIT"));
    EXPECT_EQ(fakes_.calls("sudo"), (std::vector<std::vector<std::string>>{kApplyCall, kRestartCall}));
}

TEST_F(OtaInstall, ALeftoverDownloadIsReplaced) {
    root_.write("var/lib/brix/updates/bundle.tar.xz.download", std::string(1000, 'j'));
    ASSERT_TRUE(install(publish(good_bundle())));
    EXPECT_FALSE(fs::exists(updates() / "bundle.tar.xz.download"));
    EXPECT_EQ(test::read_file(staging() / "bundle.tar.xz"), good_bundle());
}

TEST(OtaApplyFailure, ClassifiesSudoRefusals) {
    struct Case {
        std::optional<int> code;
        std::string_view stderr_text;
        std::string_view journal;
        bool recovery;
        std::string_view detail;
    };
    const Case cases[] = {
        {1, "sudo: unable to open /run/sudo/ts/zub: x", "", true, "sudo: unable to open /run/sudo/ts/zub: x"},
        {1, "sudo: Read-Only File System", "", true, "sudo: Read-Only File System"},
        {1, "Read-only file system", "", false, "Read-only file system"},
        {1, " err ", "  journal says\n", false, "journal says"},
        {std::nullopt, "", "", false, ""},
    };
    for (const auto& c : cases) {
        const auto text = classify_sudo_failure(c.code, c.stderr_text, c.journal);
        const auto code = c.code ? "Some(" + std::to_string(*c.code) + ")" : std::string("None");
        if (c.recovery) {
            EXPECT_TRUE(text.starts_with("zub-ota-apply.service failed (exit " + code + "): privileged")) << text;
            EXPECT_TRUE(text.ends_with("Raw detail: " + std::string(c.detail))) << text;
        } else {
            EXPECT_EQ(text, "zub-ota-apply.service failed (exit " + code + "): " + std::string(c.detail));
        }
    }
}

}  // namespace
}  // namespace brix::ota
