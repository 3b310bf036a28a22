/*
 * Checks how the update service times its polls, builds its manifest address, decides what to do
 * with a manifest and reports the outcome. The fixture joins a real service to a local HTTP
 * server, a clock moved by hand, a fake uptime file and a migrated database. A test publishes a
 * signed manifest, calls check() or lets run() poll on a thread, then reads status() and counts
 * the requests the server saw. Settings, uptime and refusal files are put in place before the
 * service is built. Threaded tests wait until the thread has begun its next wait before they move
 * the clock or count fetches.
 */
#include "services/ota/ota_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "app_log/app_logger.hpp"
#include "services/ota/manifest.hpp"
#include "services/ota/ota_log.hpp"
#include "services/telemetry/vehicle_state.hpp"
#include "support/app_log_rows.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "support/update_bundles.hpp"
#include "support/update_server.hpp"

namespace brix::ota {
namespace {

using namespace std::chrono_literals;

// The sleep is interval × (0.8 + 0.4 × r) in milliseconds, with r from 0 up to but not including
// 1. For 3600 s and r = 0.25 the factor is 0.9, which gives 3240000 ms. Results under 1000 ms are
// raised to 1000, and the largest interval ends at kMaxSleepMs at both jitters tried, so the
// conversion to milliseconds must not wrap.
TEST(OtaPollSchedule, SleepIsTheJitteredIntervalWithAFloor) {
    struct Case {
        std::uint64_t interval;
        float r;
        std::uint64_t ms;
    };
    const Case cases[] = {
        {0, 0.5f, 1000},
        {1, 0.0f, 1000},  // 800 ms is under the floor
        {100, 0.0f, 80000},
        {100, 0.5f, 100000},
        {3600, 0.25f, 3240000},
        {UINT64_MAX, 0.5f, kMaxSleepMs},
        {UINT64_MAX, 0.0f, kMaxSleepMs},
    };
    for (const auto& c : cases) EXPECT_EQ(poll_sleep_ms(c.interval, c.r), c.ms) << c.interval << " r=" << c.r;
    // The largest float below 1 gives the longest sleep; rounding may bring it to 120 % of the
    // interval but not past it.
    EXPECT_LE(poll_sleep_ms(100, std::nextafter(1.0f, 0.0f)), 120000u);
}

// For 100 s the jitter spans 80000 to 120000 ms. The last two checks want a draw within 1000 ms of
// either end, a fortieth of the span; with 20000 even draws a miss is practically impossible. A
// jitter drawn once would make low and high equal and fail one of them.
TEST(OtaPollSchedule, EverySleepDrawsAFreshJitterWithinTheBounds) {
    PollSchedule schedule(100);
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;
    for (int i = 0; i < 20000; ++i) {
        const auto ms = schedule.next_sleep();
        low = std::min(low, ms);
        high = std::max(high, ms);
    }
    EXPECT_GE(low, 80000u);
    EXPECT_LE(high, 120000u);
    // Spread over the range, not one value drawn once.
    EXPECT_LT(low, 81000u);
    EXPECT_GT(high, 119000u);
}

// The stable channel expands to nothing and takes a slash that follows it along, so
// "{variant}/{channel}/manifest.json" becomes "standard/manifest.json" without a double slash.
// Other characters around it stay, hence "m--aarch64". A placeholder that occurs twice is replaced
// both times, and a template without {arch} simply does not name the architecture.
TEST(OtaManifestUrl, ChannelAndArchitectureShapeThePath) {
    struct Case {
        std::string url_template;
        std::string arch;
        std::string channel;
        std::string url;
    };
    const Case cases[] = {
        {"https://u/updates/{arch}/{variant}/{channel}/manifest.json", "x86_64", "stable",
         "https://u/updates/x86_64/standard/manifest.json"},
        {"https://u/updates/{arch}/{variant}/{channel}/manifest.json", "x86_64", "beta",
         "https://u/updates/x86_64/standard/beta/manifest.json"},
        {"https://u/updates/{variant}/{channel}/manifest.json", "aarch64", "stable",
         "https://u/updates/standard/manifest.json"},
        {"http://h/{channel}/m-{channel}-{arch}.json", "aarch64", "stable", "http://h/m--aarch64.json"},
        {"http://h/{channel}/m-{channel}.json", "aarch64", "beta", "http://h/beta/m-beta.json"},
    };
    const telemetry::ArmState arm;
    const test::TempDir dir;
    const auto app_log = app_log::AppLogger::start(test::open_migrated_database(dir / "zub.db")).value();
    for (const auto& c : cases) {
        OtaSettings settings;
        settings.manifest_url_template = c.url_template;
        settings.arch = c.arch;
        settings.variant = "standard";
        settings.channel = c.channel;
        EXPECT_EQ(OtaService(settings, system_clock(), arm, *app_log).expand_manifest_url(), c.url) << c.url_template;
    }
}

// A service polling the local update server's /manifest.json, with a driven clock.
class OtaServiceTest : public ::testing::Test {
protected:
    // The current version 2025-01-01 is the baseline the published versions are measured against:
    // 2024-12-31 is older, 2025-03-01 newer. The poll interval keeps its default unless a test
    // sets it, and the retry waits below rest on that default of 3600 s. Tests that involve
    // refusals also point settings_.paths at the temporary root.
    OtaServiceTest() {
        root_.write("proc/uptime", "120.00 1.00\n");  // inside the boot grace: installs defer
        settings_.variant = "standard";
        settings_.arch = "aarch64";
        settings_.channel = "stable";
        settings_.current_version = "2025-01-01";
        settings_.manifest_url_template = server_.url("/manifest.json");
        settings_.updates_dir = root_ / "updates";
        // Tests that must get past the boot grace write 86400 s into this same file before they
        // build the service.
        settings_.uptime_file = root_ / "proc/uptime";
    }

    // Nothing is served at /b.tar.xz by this call, so a check that gets as far as the download
    // fails there. An empty min_from sets no lower bound on the version that may update.
    void publish(const std::string& version) const {
        server_.put("manifest.json", test::signed_manifest_document({.variant = "standard",
                                                                     .version = version,
                                                                     .bundle_url = server_.url("/b.tar.xz"),
                                                                     .bundle_sha256 = std::string(64, 'a'),
                                                                     .min_from = "",
                                                                     .issued_at = "now"}));
    }
    // Counts all requests, whatever their path, so the number is right just for tests in which no
    // bundle is asked for.
    std::size_t manifest_fetches() const { return server_.requests().size(); }
    // Requests are recorded as pairs with the path first; the projection compares that path alone.
    std::size_t bundle_fetches() const {
        return static_cast<std::size_t>(std::ranges::count(server_.requests(), std::string("/b.tar.xz"),
                                                           &std::pair<std::string, std::string>::first));
    }

    // The order of these members matters: the database is opened inside root_ and the logger is
    // started on the database. Destruction runs the other way, so the directory outlives what was
    // opened in it.
    test::TempDir root_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(root_ / "zub.db");
    std::shared_ptr<app_log::AppLogger> app_log_ = app_log::AppLogger::start(database_).value();
    test::UpdateServer server_;
    test::ManualClock clock_;
    telemetry::ArmState arm_;
    OtaSettings settings_;
};

// A single service sees four manifests in turn, which shows that a poll replaces the status as a
// whole and leaves nothing of the previous one behind.
TEST_F(OtaServiceTest, StatusFollowsEachPoll) {
    OtaService service(settings_, clock_, arm_, *app_log_);
    EXPECT_EQ(service.status().last_poll_at, std::nullopt);

    publish("2025-01-01");
    // check() reports whether the poll worked, not whether something was installed: a manifest for
    // the running version is a success with a note.
    ASSERT_TRUE(service.check());
    auto status = service.status();
    EXPECT_TRUE(status.last_poll_ok);
    EXPECT_EQ(status.available_version, "2025-01-01");
    EXPECT_FALSE(status.upgrade_available);
    EXPECT_EQ(status.last_poll_error, std::nullopt);
    EXPECT_EQ(status.last_poll_note, "version 2025-01-01 is the current version; nothing to install");

    // Newer, deferred by the boot grace: an upgrade is available, nothing downloaded.
    publish("2025-03-01");
    ASSERT_TRUE(service.check());
    status = service.status();
    EXPECT_EQ(status.available_version, "2025-03-01");
    // A deferral is a success too. With 120 s of uptime against a grace of 300 s the version is
    // newer and acceptable, so upgrade_available is set while the note gives the reason for
    // waiting.
    EXPECT_TRUE(status.upgrade_available);
    EXPECT_EQ(status.last_poll_note, "version 2025-03-01 waits until the device has been up 300 s");
    // The manifest being the latest request proves that no bundle was asked for after it.
    EXPECT_EQ(server_.requests().back().first, "/manifest.json");

    // A failure records its text, and no version of an earlier poll stands beside it.
    server_.put("manifest.json", "{");
    // A lone brace is cut-off JSON. The text returned to the caller and the one kept in the status
    // must be the same.
    const auto failed = service.check();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("manifest parse: ")) << failed.error();
    status = service.status();
    EXPECT_FALSE(status.last_poll_ok);
    EXPECT_EQ(status.last_poll_error, failed.error());
    EXPECT_EQ(status.available_version, std::nullopt);
    EXPECT_FALSE(status.upgrade_available);
    EXPECT_EQ(status.last_poll_note, std::nullopt);

    // An older manifest is a success that is not an upgrade, and says so.
    publish("2024-12-31");
    ASSERT_TRUE(service.check());
    status = service.status();
    EXPECT_EQ(status.available_version, "2024-12-31");
    EXPECT_FALSE(status.upgrade_available);
    EXPECT_EQ(status.last_poll_note,
              "version 2024-12-31 is older than the current version 2025-01-01; updates never go back");
}

// A version the apply unit refused, or that was rolled back, costs one manifest fetch a poll and
// never another download; another version is tried as usual.
TEST_F(OtaServiceTest, ARefusedVersionIsNotDownloadedAgain) {
    // A day of uptime is past the boot grace, so the refusal is what the note has to name, not the
    // grace.
    root_.write("proc/uptime", "86400.00 1.00\n");
    settings_.paths = Paths(root_.path());
    // The same version is listed twice. The note quotes the entry that is last and latest, the
    // watchdog at 10:00, while the status hands out both entries.
    root_.write("var/lib/zub-ota-apply/refused.json",
                R"({"versions":[{"version":"2025-03-01","reason":"exit status 1","at":"2025-03-01T09:00:00Z"},)"
                R"({"version":"2025-03-01","reason":"watchdog","at":"2025-03-01T10:00:00Z"}]})");
    OtaService service(settings_, clock_, arm_, *app_log_);
    publish("2025-03-01");
    // The second round shows that the refusal holds from poll to poll and that polling does not
    // add entries to the list.
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_TRUE(service.check());
        const auto status = service.status();
        EXPECT_EQ(status.available_version, "2025-03-01");
        EXPECT_FALSE(status.upgrade_available);
        EXPECT_EQ(status.last_poll_note,
                  "version 2025-03-01 is not downloaded again: refused at 2025-03-01T10:00:00Z: watchdog");
        ASSERT_EQ(status.refused_versions.size(), 2u);
    }
    EXPECT_EQ(bundle_fetches(), 0u);

    // Its bundle is not published: the download is tried and fails.
    publish("2025-03-02");
    // 2025-03-02 is not among the refused versions, so the refusal of its predecessor does not
    // hold it back.
    const auto failed = service.check();
    ASSERT_FALSE(failed);
    EXPECT_EQ(bundle_fetches(), 1u);
    const auto status = service.status();
    // Here the manifest was good and the download failed, so the version stays in the status
    // beside the error. After a manifest that cannot be parsed there is no version to show.
    EXPECT_EQ(status.available_version, "2025-03-02");
    EXPECT_TRUE(status.upgrade_available);
    EXPECT_EQ(status.last_poll_error, failed.error());
}

// A bundle the server's own unpack refuses is the release's fault: downloaded once, remembered
// beside the apply unit's refusals, and tried again only when the operator names it.
TEST_F(OtaServiceTest, ABundleTheServerRefusesIsDownloadedOnceUntilTheOperatorRetriesIt) {
    root_.write("proc/uptime", "86400.00 1.00\n");
    settings_.paths = Paths(root_.path());
    // The archive itself is well formed; its fifo entry is what unpacking rejects.
    const auto bundle = test::make_bundle({{.name = "brix-server", .content = "#!/bin/sh\n", .mode = 0755},
                                           {.name = "web/fifo", .kind = test::BundleEntry::Kind::kFifo}});
    server_.put("b.tar.xz", bundle);
    // The digest is that of the real bundle, so the check gets past download and digest and fails
    // at the unpack. publish() would not do here, as its digest does not match these bytes.
    server_.put("manifest.json", test::signed_manifest_document({.variant = "standard",
                                                                 .version = "2025-03-01",
                                                                 .bundle_url = server_.url("/b.tar.xz"),
                                                                 .bundle_sha256 = test::sha256_hex(bundle),
                                                                 .min_from = "",
                                                                 .issued_at = "now"}));
    OtaService service(settings_, clock_, arm_, *app_log_);
    const auto refused = service.check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "bundle entry web/fifo has disallowed type fifo — refusing to unpack");
    // Asking for a check by hand does not lift a refusal. Without the version named in retry, both
    // rounds succeed with a note and fetch no bundle.
    for (int poll = 0; poll < 2; ++poll) EXPECT_TRUE(service.check({.by_operator = true}));
    EXPECT_EQ(bundle_fetches(), 1u);
    auto status = service.status();
    ASSERT_EQ(status.refused_versions.size(), 1u);
    EXPECT_EQ(status.refused_versions[0].reason, refused.error());
    EXPECT_TRUE(status.last_poll_note->starts_with("version 2025-03-01 is not downloaded again: refused at "));

    // Naming the version lifts its refusal for this check, so the bundle is fetched a second time
    // and fails in the same way.
    EXPECT_FALSE(service.check({.by_operator = true, .retry = "2025-03-01"}));
    EXPECT_EQ(bundle_fetches(), 2u);
    // The new refusal takes the place of the old one; a second entry here would mean the list
    // grows with each retry.
    EXPECT_EQ(service.status().refused_versions.size(), 1u) << "refused again";
}

// A download that fails is no fault of the release: it is tried again after a wait that doubles,
// and at once when the operator asks.
TEST_F(OtaServiceTest, ADeviceFaultIsTriedAgainLaterAndAtOnceOnCheckNow) {
    root_.write("proc/uptime", "86400.00 1.00\n");
    settings_.paths = Paths(root_.path());
    // The manifest is valid and newer, so the missing bundle is the sole reason for failure and
    // the fault is not put on the release.
    publish("2025-03-01");  // its bundle is not there
    OtaService service(settings_, clock_, arm_, *app_log_);
    ASSERT_FALSE(service.check());
    EXPECT_EQ(bundle_fetches(), 1u);
    // Within the wait a check succeeds without a download. The clock has not moved since the
    // failure, so the note gives the full first wait of 3600 s, followed by the error that caused
    // it.
    ASSERT_TRUE(service.check());
    EXPECT_EQ(bundle_fetches(), 1u);
    const auto note = service.status().last_poll_note.value_or("");
    EXPECT_TRUE(note.starts_with("version 2025-03-01 is tried again in 3600 s: http GET ")) << note;
    EXPECT_TRUE(service.status().refused_versions.empty());

    // An operator's check ignores the wait, but its failure counts like any other: it is the
    // second in a row and doubles the wait to 7200 s.
    EXPECT_FALSE(service.check({.by_operator = true}));
    EXPECT_EQ(bundle_fetches(), 2u);
    // The second failure waits two intervals.
    clock_.advance(3600s);
    // 3600 of the 7200 s have passed, so there is still no third download.
    ASSERT_TRUE(service.check());
    EXPECT_EQ(bundle_fetches(), 2u);
    clock_.advance(3600s);
    // Now the full 7200 s are over and the download is due, again without success.
    EXPECT_FALSE(service.check());
    EXPECT_EQ(bundle_fetches(), 3u);
}

// The fraction has 0, 3, 6 or 9 digits, the fewest that hold the time exactly. The steps add up:
// after 1 ms it is .001, after another 1 us .001001, after another 1 ns .001001001. This needs the
// manual clock to start on a whole second.
TEST_F(OtaServiceTest, LastPollTimeIsUtcWithAShortestFraction) {
    publish("2025-01-01");
    OtaService service(settings_, clock_, arm_, *app_log_);
    const std::pair<std::chrono::nanoseconds, std::size_t> steps[] = {{0ns, 0}, {1ms, 3}, {1us, 6}, {1ns, 9}};
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)");
    for (const auto& [step, digits] : steps) {
        clock_.advance(step);
        ASSERT_TRUE(service.check());
        const auto at = service.status().last_poll_at.value();
        EXPECT_TRUE(std::regex_match(at, shape)) << at;
        const auto dot = at.find('.');
        // Takes off the dot and the six characters of "+00:00". For ".001+00:00" that is 10 - 1 -
        // 6 = 3 digits.
        EXPECT_EQ(dot == std::string::npos ? 0 : at.size() - dot - 1 - 6, digits) << at;
    }
}

// An interval of zero falls under the floor, so the sleep is 1000 ms whatever the jitter, and the
// test can step the clock to the exact millisecond.
TEST_F(OtaServiceTest, AZeroIntervalPollsEverySecondAndNeverAtStart) {
    publish("2025-01-01");
    settings_.poll_interval_secs = 0;
    OtaService service(settings_, clock_, arm_, *app_log_);
    // Declared after the service, the thread is destroyed first: jthread asks it to stop and joins
    // it while the service is still alive. run() must therefore return once a stop is requested.
    std::jthread thread([&](std::stop_token stop) { service.run(stop); });
    // The clock may move only after the thread has begun to wait; an earlier step would not count
    // towards that wait. No fetch at this point means run() sleeps before its first poll.
    ASSERT_TRUE(clock_.await_waits_begun(1, 10s));
    EXPECT_EQ(manifest_fetches(), 0u);
    for (std::size_t poll = 1; poll <= 3; ++poll) {
        // One millisecond short of the floor no new wait has begun, so the thread has not woken to
        // poll.
        clock_.advance(999ms);
        EXPECT_EQ(clock_.waits_begun(), static_cast<int>(poll));
        clock_.advance(1ms);
        // A further wait begins after the poll is done, so the fetch count read next is settled.
        ASSERT_TRUE(clock_.await_waits_begun(static_cast<int>(poll) + 1, 10s));
        EXPECT_EQ(manifest_fetches(), poll);
    }
}

// A manifest host can send anything: bytes after a complete value are a failed poll, recorded
// and logged, and the thread polls again at the next interval.
TEST_F(OtaServiceTest, AFailedPollIsRecordedAndTheThreadGoesOn) {
    // "82" is a complete JSON value; the minus sign at column 3 is the first byte too many, which
    // is the position the error gives.
    server_.put("manifest.json", "82-0");
    settings_.poll_interval_secs = 0;
    OtaService service(settings_, clock_, arm_, *app_log_);
    // Capture starts before the thread does, so the first failure is counted as well.
    test::LogCapture log(kOtaLogTarget);
    std::jthread thread([&](std::stop_token stop) { service.run(stop); });
    for (int poll = 1; poll <= 3; ++poll) {
        ASSERT_TRUE(clock_.await_waits_begun(poll, 10s));
        clock_.advance(1s);
    }
    // The fourth wait begins after the third poll has ended, so three fetches and three log lines
    // are final here.
    ASSERT_TRUE(clock_.await_waits_begun(4, 10s));
    EXPECT_EQ(manifest_fetches(), 3u);
    EXPECT_EQ(log.count("ota: poll failed: manifest parse: extra data at line 1 column 3"), 3u);
    EXPECT_EQ(service.status().last_poll_error, "manifest parse: extra data at line 1 column 3");
}

// The operator sees why a newer version waits, in the application log as well.
TEST_F(OtaServiceTest, AnArmedVehicleDefersTheUpdateAndSaysSo) {
    // With the boot grace long past, the armed state is the one reason left to defer.
    root_.write("proc/uptime", "86400.00 1.00\n");
    arm_.armed = true;
    publish("2025-03-01");
    OtaService service(settings_, clock_, arm_, *app_log_);
    // A deferral for arming is a successful poll as well; the reason goes to the application log
    // as a warning, which the row below spells out.
    ASSERT_TRUE(service.check());
    EXPECT_TRUE(service.status().upgrade_available);
    EXPECT_EQ(test::app_log_rows(*database_, *app_log_),
              std::vector<std::string>{"warn ota Update 2025-03-01 deferred: vehicle armed"});
}

// Even at the cap the sleep is far longer than one slice, so run() waits it out in pieces of
// kSleepSliceMs. The three slices passed here must not add up to a poll.
TEST_F(OtaServiceTest, TheLargestIntervalWaitsInSlicesWithoutPolling) {
    publish("2025-01-01");
    settings_.poll_interval_secs = UINT64_MAX;
    OtaService service(settings_, clock_, arm_, *app_log_);
    std::jthread thread([&](std::stop_token stop) { service.run(stop); });
    ASSERT_TRUE(clock_.await_waits_begun(1, 10s));
    for (int slice = 2; slice <= 4; ++slice) {
        // One step ends one slice. Waiting for the next to begin before stepping again keeps the
        // clock from running ahead of the thread.
        clock_.advance(std::chrono::milliseconds(kSleepSliceMs));
        ASSERT_TRUE(clock_.await_waits_begun(slice, 10s));
    }
    // One wait per slice: the thread neither spins nor polls.
    EXPECT_EQ(clock_.waits_begun(), 4);
    EXPECT_EQ(manifest_fetches(), 0u);
    EXPECT_EQ(service.status().last_poll_at, std::nullopt);
}

}  // namespace
}  // namespace brix::ota
