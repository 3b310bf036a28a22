/*
 * Follows a failed service from what systemd reports to the records left in the state directory.
 * The failure becomes a short reason, a release on trial gives way to the confirmed one, and
 * outcome.json and refused.json tell what happened. TrialDevice lays out the links and version
 * files by hand, so no bundle is needed.
 */
#include "ota_apply/roll_back.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "ota_apply/confirm_release.hpp"
#include "ota_apply/outcome_record.hpp"
#include "ota_apply/release_tree.hpp"
#include "support/temp_dir.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;
namespace js = boost::json;

TEST(FailureReason, NamesWhatSystemdSaw) {
    struct Case {
        ServiceFailure failure;
        std::string reason;
    };
    // Signal names gain a SIG prefix. A timeout or watchdog hides the signal that ended the
    // process, since that was only the means: TERM after 30 s reads as missing readiness. A result
    // with no wording of its own, like start-limit-hit, is passed on as it stands.
    const Case cases[] = {
        {{"exit-code", "exited", "1"}, "exit status 1"},  {{"core-dump", "dumped", "SEGV"}, "signal SIGSEGV"},
        {{"signal", "killed", "KILL"}, "signal SIGKILL"}, {{"timeout", "killed", "TERM"}, "no readiness within 30 s"},
        {{"watchdog", "dumped", "ABRT"}, "watchdog"},     {{"start-limit-hit", "", ""}, "start-limit-hit"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_reason(c.failure, std::chrono::seconds(30)), c.reason);
}

// A device whose current release is an update on trial over the factory release.
struct TrialDevice {
    TrialDevice() {
        root_.write("factory/version", "2026-01-01\n");
        root_.write("state/releases/2026-02-01/version", "2026-02-01\n");
        root_.write("updates/staging/2026-02-01/COMMIT", "");
        fs::create_symlink("../factory", root_ / "state/confirmed");
        // The two links differ, and that alone puts 2026-02-01 on trial; both targets are relative
        // to the state directory.
        fs::create_symlink("releases/2026-02-01", root_ / "state/current");
        setup_.state_dir = root_ / "state";
        setup_.settings.updates_dir = root_ / "updates";
    }

    js::value file(const char* name) const { return js::parse(test::read_file(root_ / "state" / name)); }

    test::TempDir root_;
    ApplySetup setup_;
};

TEST(RollBack, AReleaseOnTrialGoesBackToTheConfirmedOneAndIsRefusedFromThenOn) {
    const TrialDevice device;
    handle_service_failure(device.setup_, {"exit-code", "exited", "1"}, std::chrono::seconds(0));

    const ReleaseTree tree(device.setup_.state_dir);
    EXPECT_EQ(tree.current(), device.root_ / "factory");
    EXPECT_FALSE(fs::exists(device.root_ / "state/releases/2026-02-01"));
    EXPECT_FALSE(fs::exists(device.root_ / "updates/staging/2026-02-01"));
    const auto outcome = device.file("outcome.json").as_object();
    EXPECT_EQ(outcome.at("version"), "2026-02-01");
    EXPECT_EQ(outcome.at("result"), "rolled_back");
    EXPECT_EQ(outcome.at("reason"), "exit status 1");
    const auto refused = device.file("refused.json").at("versions").as_array();
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_EQ(refused[0].at("version"), "2026-02-01");
}

TEST(RollBack, AConfirmedReleaseIsNeverRolledBackToNothing) {
    const TrialDevice device;
    // Confirming points `confirmed` at the running release, so the failure below finds no other
    // release to return to: it stays in place and no outcome is written.
    confirm_running_release(device.setup_);
    const ReleaseTree tree(device.setup_.state_dir);
    EXPECT_EQ(tree.confirmed(), device.root_ / "state/releases/2026-02-01");
    EXPECT_FALSE(fs::exists(device.root_ / "updates/staging/2026-02-01"));

    handle_service_failure(device.setup_, {"exit-code", "exited", "1"}, std::chrono::seconds(0));
    EXPECT_EQ(tree.current(), device.root_ / "state/releases/2026-02-01");
    EXPECT_TRUE(fs::exists(device.root_ / "state/releases/2026-02-01/version"));
    EXPECT_FALSE(fs::exists(device.root_ / "state/outcome.json"));
}

TEST(OutcomeRecord, RefusedVersionsKeepTheNewestTwentyOnceEach) {
    const test::TempDir state;
    for (int i = 0; i < 25; ++i)
        record_outcome(state.path(), {fmt::format("2026-01-{:02}", i + 1), "refused", "why", "at"}, true);
    // The loop leaves 06 to 25. Recording 10 again moves it to the end with its new reason instead
    // of adding a second entry, so the count stays 20 and 06 stays first.
    record_outcome(state.path(), {"2026-01-10", "rolled_back", "watchdog", "later"}, true);
    // With false the version stays out of the refused list, but the outcome is still replaced.
    record_outcome(state.path(), {"2026-01-26", "applied", "", "now"}, false);

    const auto versions = js::parse(test::read_file(state / "refused.json")).at("versions").as_array();
    ASSERT_EQ(versions.size(), 20U);
    EXPECT_EQ(versions.front().at("version"), "2026-01-06");
    EXPECT_EQ(versions.back().at("version"), "2026-01-10");
    EXPECT_EQ(versions.back().at("reason"), "watchdog");
    EXPECT_EQ(js::parse(test::read_file(state / "outcome.json")).at("result"), "applied");
}

}  // namespace
}  // namespace brix::ota_apply
