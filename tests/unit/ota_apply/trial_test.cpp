/*
 * Follows an update on trial from the judgement of one event to what it leaves on disk.
 * FailureCause::of turns a service result into a kind and a reason, and decide combines a trial
 * record with an event into an action and an updated record; both are tested with tables of plain
 * values. The later tests run the start step, the failure handler and the confirmation on a
 * TrialDevice, whose state directory they share: the current and confirmed links say what runs and
 * what to return to, trial.json carries counts and a failed judgement from one call to the next,
 * and outcome.json and refused.json hold the result.
 */
#include "ota_apply/trial.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "ota_apply/confirm_release.hpp"
#include "ota_apply/health_probe.hpp"
#include "ota_apply/outcome_record.hpp"
#include "ota_apply/release_tree.hpp"
#include "ota_apply/roll_back.hpp"
#include "ota_apply/start_step.hpp"
#include "support/eventually.hpp"
#include "support/loopback_port.hpp"
#include "support/recording_http_server.hpp"
#include "support/temp_dir.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;
namespace js = boost::json;
using std::chrono::milliseconds;

TEST(FailureCause, NamesWhatSystemdSawAndWhoseFaultItIs) {
    struct Case {
        ServiceFailure failure;
        FailureKind kind;
        std::string reason;
    };
    // Each failure holds systemd's service result, exit code and exit status, in that order. The
    // result is weighed first: "timeout" and "watchdog" give their own reason although a signal is
    // named too. Status 74 arrives with the same "exit-code" result as status 1, and only the
    // number moves the blame to the device. A failure with no result at all still counts against
    // the release.
    const Case cases[] = {
        {{"exit-code", "exited", "1"}, FailureKind::kRelease, "exit status 1"},
        {{"core-dump", "dumped", "SEGV"}, FailureKind::kRelease, "signal SIGSEGV"},
        {{"signal", "killed", "KILL"}, FailureKind::kRelease, "signal SIGKILL"},
        {{"timeout", "killed", "TERM"}, FailureKind::kRelease, "no readiness within 30 s"},
        {{"watchdog", "dumped", "ABRT"}, FailureKind::kRelease, "watchdog"},
        {{"exit-code", "exited", "74"},
         FailureKind::kDevice,
         "exit status 74: the device's storage failed the start (no space, an I/O error or a read-only file system)"},
        {{"start-limit-hit", "", ""},
         FailureKind::kNone,
         "started more often than its start limit allows, every start ending well"},
        {{"success", "", ""}, FailureKind::kNone, "running again when its failure was handled"},
        {{"", "", ""}, FailureKind::kRelease, "an unknown failure"},
    };
    for (const auto& c : cases) {
        // The 30 s passed here appear only in the timeout's reason, "no readiness within 30 s".
        const auto cause = FailureCause::of(c.failure, std::chrono::seconds(30));
        EXPECT_EQ(cause.kind, c.kind) << c.reason;
        EXPECT_EQ(cause.reason, c.reason);
    }
}

TEST(TrialDecision, EachEventOfATrialLeadsToOneAction) {
    // An empty record stands for a device with no trial running. The records below build on one
    // another: booted has seen one start in boot-a, worn has used up its boots with boot-c as the
    // last, and judged has a failed health window stored but not yet acted on.
    const TrialRecord none{};
    const TrialRecord fresh{.release = "2026-02-01", .confirmed = "2026-01-01"};
    auto booted = fresh;
    booted.boot_id = "boot-a";
    booted.boots = 1;
    booted.starts = 1;
    auto worn = booted;
    worn.boot_id = "boot-c";
    worn.boots = kTrialBoots;
    auto judged = booted;
    judged.failure = "GET /api/health answered 503";
    // The three kinds lead to different ends during a trial: a release fault rolls back and
    // refuses the version, a device fault rolls back without refusing it, and no fault leaves the
    // release running.
    const Failed crashed{{FailureKind::kRelease, "signal SIGSEGV"}};
    const Failed full_card{{FailureKind::kDevice, "exit status 74: storage"}};
    const Failed restarted_often{{FailureKind::kNone, "started too often"}};

    struct Case {
        const char* name;
        TrialRecord record;
        TrialEvent event;
        TrialAction action;
        std::string reason;
        bool refuse;
        int boots;
        int starts;
    };
    // The last two numbers are the boots and starts expected afterwards. From booted (1, 1), a
    // start in boot-a gives (1, 2) and one in boot-b gives (2, 2). From worn (3, 1), boot-d gives
    // (3, 2) and a rollback: the start is counted, but the boots stay at the limit. A start from
    // judged leaves (1, 1), since the stored failure settles the matter before anything is
    // counted. That stored failure also wins over later events, so a device fault after it still
    // refuses the version.
    const Case cases[] = {
        {"confirmed: a start runs", none, Started{"boot-a"}, TrialAction::kRun, "", false, 0, 0},
        {"confirmed: a crash pauses", none, crashed, TrialAction::kPauseThenRun, "signal SIGSEGV", false, 0, 0},
        {"confirmed: a full card pauses", none, full_card, TrialAction::kPauseThenRun, "exit status 74: storage", false,
         0, 0},
        {"confirmed: many good starts run", none, restarted_often, TrialAction::kRun, "started too often", false, 0, 0},
        {"first start counts the boot", fresh, Started{"boot-a"}, TrialAction::kRun, "", false, 1, 1},
        {"a restart in the same boot counts no boot", booted, Started{"boot-a"}, TrialAction::kRun, "", false, 1, 2},
        {"an unknown boot counts no boot", booted, Started{""}, TrialAction::kRun, "", false, 1, 2},
        {"a reset counts a boot", booted, Started{"boot-b"}, TrialAction::kRun, "", false, 2, 2},
        {"a start past the boots rolls back", worn, Started{"boot-d"}, TrialAction::kRollBack,
         "not confirmed within 3 boots", true, kTrialBoots, 2},
        {"the last boot's restart runs", worn, Started{"boot-c"}, TrialAction::kRun, "", false, kTrialBoots, 2},
        {"served through the window confirms", booted, HealthVerdict{true, std::nullopt}, TrialAction::kConfirm, "",
         false, 1, 1},
        {"a failed window rolls back", booted, HealthVerdict{false, "no answer to GET /api/health within 4 s"},
         TrialAction::kRollBack, "no answer to GET /api/health within 4 s", true, 1, 1},
        {"the start after a failed window rolls back", judged, Started{"boot-a"}, TrialAction::kRollBack,
         "GET /api/health answered 503", true, 1, 1},
        {"a later window does not undo a failed one", judged, HealthVerdict{true, std::nullopt}, TrialAction::kRollBack,
         "GET /api/health answered 503", true, 1, 1},
        {"a crash rolls back and refuses", booted, crashed, TrialAction::kRollBack, "signal SIGSEGV", true, 1, 1},
        {"the device's fault rolls back for a later try", booted, full_card, TrialAction::kRollBack,
         "exit status 74: storage", false, 1, 1},
        {"a crash after a failed window keeps the window's reason", judged, full_card, TrialAction::kRollBack,
         "GET /api/health answered 503", true, 1, 1},
        {"good starts over the limit roll nothing back", booted, restarted_often, TrialAction::kRun,
         "started too often", false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = decide(c.record, c.event);
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.reason, c.reason);
        EXPECT_EQ(decision.refuse, c.refuse);
        EXPECT_EQ(decision.record.boots, c.boots);
        EXPECT_EQ(decision.record.starts, c.starts);
    }
}

// A server that answers with an error has both served and failed. The record must keep the two
// apart: failure makes the next start roll back, while served notes that there was an answer.
TEST(TrialDecision, AFailedWindowIsKeptForTheStartThatRollsBack) {
    const TrialRecord record{.release = "2026-02-01", .confirmed = "2026-01-01"};
    const auto decision = decide(record, HealthVerdict{true, "GET /api/health answered 500"});
    EXPECT_EQ(decision.record.failure, "GET /api/health answered 500");
    EXPECT_TRUE(decision.record.served);
}

// A device whose current release is an update on trial over the factory release.
struct TrialDevice {
    // Both links are relative and so resolve from the state directory: ../factory is the factory
    // release beside it. No trial.json is written; that current and confirmed lead to different
    // releases is enough for a trial. The staged COMMIT is there to show whether the staging files
    // are cleared once the trial ends.
    TrialDevice() {
        root_.write("factory/version", "2026-01-01\n");
        root_.write("state/releases/2026-02-01/version", "2026-02-01\n");
        root_.write("updates/staging/2026-02-01/COMMIT", "");
        fs::create_symlink("../factory", root_ / "state/confirmed");
        fs::create_symlink("releases/2026-02-01", root_ / "state/current");
        setup_.state_dir = root_ / "state";
        setup_.settings.updates_dir = root_ / "updates";
        setup_.boot_id_file = root_ / "boot_id";
    }

    // Reads and parses the file anew at each call, so a test sees what the last step left on disk.
    js::value file(const char* name) const { return js::parse(test::read_file(root_ / "state" / name)); }
    // Sets the boot id that the start step reads, in place of the kernel's own. Calling it with a
    // new id simulates a reboot; starting again without a change simulates a restart within the
    // same boot.
    void boot(std::string_view id) const { root_.write("boot_id", fmt::format("{}\n", id)); }
    fs::path current() const { return *ReleaseTree(setup_.state_dir).current(); }
    fs::path on_trial() const { return root_ / "state/releases/2026-02-01"; }

    test::TempDir root_;
    ApplySetup setup_;
};

// A crash during the trial is judged and acted on in one call. Besides the switched link, the
// release's directory and its staged copy must be gone, and the version must be listed as refused
// so that it is not simply installed again.
TEST(RollBack, AReleaseOnTrialGoesBackToTheConfirmedOneAndIsRefusedFromThenOn) {
    const TrialDevice device;
    handle_service_failure(device.setup_, {"exit-code", "exited", "1"}, std::chrono::seconds(0));

    EXPECT_EQ(device.current(), device.root_ / "factory");
    EXPECT_FALSE(fs::exists(device.on_trial()));
    EXPECT_FALSE(fs::exists(device.root_ / "updates/staging/2026-02-01"));
    const auto outcome = device.file("outcome.json").as_object();
    EXPECT_EQ(outcome.at("version"), "2026-02-01");
    EXPECT_EQ(outcome.at("result"), "rolled_back");
    EXPECT_EQ(outcome.at("reason"), "exit status 1");
    const auto refused = device.file("refused.json").at("versions").as_array();
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_EQ(refused[0].at("version"), "2026-02-01");
}

// A rollback that could not switch the link leaves its judgement for the next start, which rolls
// back, rather than start the failed release again.
TEST(RollBack, ARollbackCutShortIsDoneByTheNextStart) {
    const TrialDevice device;
    // A directory at this name blocks the switch of the current link. The failure is nevertheless
    // in trial.json, which shows that the judgement is stored independently of a successful
    // switch.
    const auto obstacle = device.root_ / "state/.current.new";
    fs::create_directories(obstacle);
    handle_service_failure(device.setup_, {"exit-code", "exited", "1"}, std::chrono::seconds(0));
    ASSERT_EQ(device.current(), device.on_trial());
    EXPECT_EQ(device.file("trial.json").at("failure"), "exit status 1");

    // With the obstacle gone the start step finds the stored failure and finishes the rollback.
    // The reason is still "exit status 1", from the crash, and the version is listed once, not
    // once for each attempt.
    fs::remove(obstacle);
    before_server_start(device.setup_);
    EXPECT_EQ(device.current(), device.root_ / "factory");
    EXPECT_EQ(device.file("outcome.json").at("reason"), "exit status 1");
    EXPECT_EQ(device.file("refused.json").at("versions").as_array().size(), 1U);
}

// A restart that cut the start step short fails the start, but the service is running again by
// the time the handler reads its result.
TEST(RollBack, AServiceRunningAgainIsNotRolledBack) {
    const TrialDevice device;
    handle_service_failure(device.setup_, {"success", "", ""}, std::chrono::seconds(0));
    EXPECT_EQ(device.current(), device.on_trial());
    EXPECT_FALSE(fs::exists(device.root_ / "state/outcome.json"));
}

// Exit status 74 blames the device's storage, so the release goes back as after a crash, but no
// refused.json appears and the same version may be tried again later.
TEST(RollBack, TheDevicesOwnFaultRollsBackWithoutRefusingTheVersion) {
    const TrialDevice device;
    handle_service_failure(device.setup_, {"exit-code", "exited", "74"}, std::chrono::seconds(0));

    EXPECT_EQ(device.current(), device.root_ / "factory");
    EXPECT_EQ(device.file("outcome.json").at("result"), "rolled_back");
    EXPECT_FALSE(fs::exists(device.root_ / "state/refused.json"));
}

TEST(RollBack, AConfirmedReleaseIsNeverRolledBackToNothing) {
    const TrialDevice device;
    const test::RecordingHttpServer server;
    // The window of 60 ms with a probe every 20 ms passes against the answering server. Confirming
    // moves the confirmed link to the running release and clears the staged files and the trial
    // record.
    confirm_running_release(device.setup_, {"127.0.0.1", server.port()},
                            {.every = milliseconds(20), .readiness = milliseconds(60)});
    const ReleaseTree tree(device.setup_.state_dir);
    EXPECT_EQ(tree.confirmed(), device.on_trial());
    EXPECT_FALSE(fs::exists(device.root_ / "updates/staging/2026-02-01"));
    EXPECT_FALSE(fs::exists(device.root_ / "state/trial.json"));

    // Current and confirmed are now the same release, so the same crash that would have ended a
    // trial leaves the link, the release's files and the outcome untouched.
    handle_service_failure(device.setup_, {"exit-code", "exited", "1"}, std::chrono::seconds(0));
    EXPECT_EQ(tree.current(), device.on_trial());
    EXPECT_TRUE(fs::exists(device.on_trial() / "version"));
    EXPECT_FALSE(fs::exists(device.root_ / "state/outcome.json"));
}

TEST(StartStep, AReleaseOnTrialGetsThreeBootsToBeConfirmedIn) {
    const TrialDevice device;
    // Five starts in three boots: a repeated id is a restart and adds a start but no boot, so the
    // counts end at 3 and 5 with the release still on trial.
    for (const auto* boot : {"a", "a", "b", "c", "c"}) {
        device.boot(boot);
        before_server_start(device.setup_);
        ASSERT_EQ(device.current(), device.on_trial()) << "boot " << boot;
    }
    EXPECT_EQ(device.file("trial.json").at("boots"), 3);
    EXPECT_EQ(device.file("trial.json").at("starts"), 5);

    // The fourth distinct boot is past the limit. The start step rolls back before the server
    // runs, and the trial record goes with the trial.
    device.boot("d");
    before_server_start(device.setup_);
    EXPECT_EQ(device.current(), device.root_ / "factory");
    EXPECT_EQ(device.file("outcome.json").at("reason"), "not confirmed within 3 boots");
    EXPECT_EQ(device.file("refused.json").at("versions").as_array().size(), 1U);
    EXPECT_FALSE(fs::exists(device.root_ / "state/trial.json"));
}

TEST(StartStep, ATrialRecordThatCannotBeWrittenCountsNoTry) {
    const TrialDevice device;
    // Nothing can be renamed over a directory: every write of the record fails.
    fs::create_directories(device.root_ / "state/trial.json");
    // Five distinct boots would be past the limit of three if they were counted. As no count can
    // be stored, the release stays rather than being rolled back on a number that nobody could
    // keep.
    for (const auto* boot : {"a", "b", "c", "d", "e"}) {
        device.boot(boot);
        before_server_start(device.setup_);
    }
    EXPECT_EQ(device.current(), device.on_trial());
}

TEST(StartStep, ARecordOfAnotherTrialCountsNothing) {
    const TrialDevice device;
    // Taken at face value, this record would end the trial at once, having three boots and a
    // stored failure. Its release is 2026-01-15 and not the current 2026-02-01, so the start step
    // begins a new count and boots becomes 1.
    device.root_.write("state/trial.json",
                       R"({"release":"2026-01-15","confirmed":"2026-01-01","boot_id":"x","boots":3,"starts":9,)"
                       R"("served":false,"failure":"watchdog"})");
    device.boot("a");
    before_server_start(device.setup_);
    EXPECT_EQ(device.current(), device.on_trial());
    EXPECT_EQ(device.file("trial.json").at("boots"), 1);
}

TEST(HealthWindow, ARunOfMissesFailsTheTrialAndAnythingShortOfItConfirms) {
    test::RecordingHttpServer answering;
    // A server on every address is asked on loopback.
    const ListenAddress answers{"0.0.0.0", answering.port()};
    const test::LoopbackPort closed(test::LoopbackPort::Kind::kClosed);
    const test::LoopbackPort silent(test::LoopbackPort::Kind::kSilent);
    // A probe every 20 ms over a readiness of 100 ms leaves room for the three misses that fail
    // the window.
    const HealthWindow window{
        .every = milliseconds(20), .timeout = milliseconds(300), .readiness = milliseconds(100), .misses = 3};

    EXPECT_EQ(watch_health(answers, window).failure, std::nullopt);
    EXPECT_TRUE(watch_health(answers, window).answered);
    answering.set_answer(503, "busy");
    // An error status counts as a miss but still as an answer, so the verdict has both a failure
    // and answered set. With the closed and silent ports there is no answer at all, and the two
    // give the same verdict.
    const auto busy = watch_health(answers, window);
    EXPECT_EQ(busy.failure, "GET /api/health answered 503");
    EXPECT_TRUE(busy.answered);
    EXPECT_EQ(answering.requests().back().request_line, "GET /api/health");
    for (const auto& port : {closed.port(), silent.port()}) {
        const auto verdict = watch_health({"127.0.0.1", port}, window);
        // The timeout is 300 ms, but the message speaks in whole seconds and gives 1 s rather than
        // 0.
        EXPECT_EQ(verdict.failure, "no answer to GET /api/health within 1 s");
        EXPECT_FALSE(verdict.answered);
    }
}

TEST(HealthWindow, OneMissAmongAnswersDoesNotFailTheTrial) {
    test::RecordingHttpServer answering;
    answering.set_answer(503, "busy");
    // The first request is answered 503, every later one 200.
    std::jthread recovers([&answering] {
        test::eventually([&] { return !answering.requests().empty(); });
        answering.set_answer(200, "{}");
    });
    // Two misses are needed to fail here, and the single 503 is followed by good answers, so the
    // count does not reach two.
    const auto verdict = watch_health(
        ListenAddress{"127.0.0.1", answering.port()},
        {.every = milliseconds(50), .timeout = milliseconds(300), .readiness = milliseconds(200), .misses = 2});
    EXPECT_EQ(verdict.failure, std::nullopt);
    // One probe every 50 ms over 200 ms makes five, at 0, 50, 100, 150 and 200 ms. Fewer would
    // mean that the window closed early after the miss.
    EXPECT_GE(answering.requests().size(), 5U);
    // An address that means "every interface" cannot be asked as such, so it becomes loopback; a
    // specific address is used as it is.
    EXPECT_EQ(probe_host("::"), "::1");
    EXPECT_EQ(probe_host("192.168.4.1"), "192.168.4.1");
}

TEST(ConfirmRelease, AReleaseThatDoesNotServeIsRolledBackAtItsNextStart) {
    const TrialDevice device;
    const test::LoopbackPort closed(test::LoopbackPort::Kind::kClosed);
    // Failing the window does not switch the link: the release goes on running and confirmed still
    // leads to the factory release. Only the judgement is stored.
    confirm_running_release(device.setup_, {"127.0.0.1", closed.port()},
                            {.every = milliseconds(10), .timeout = milliseconds(200), .readiness = milliseconds(50)});
    EXPECT_EQ(device.current(), device.on_trial());
    EXPECT_EQ(ReleaseTree(device.setup_.state_dir).confirmed(), device.root_ / "factory");

    // The start step finds the stored failure and rolls back, although this is the trial's first
    // counted boot and the limit of three is far off.
    device.boot("a");
    before_server_start(device.setup_);
    EXPECT_EQ(device.current(), device.root_ / "factory");
    EXPECT_EQ(device.file("outcome.json").at("reason"), "no answer to GET /api/health within 1 s");
    EXPECT_EQ(device.file("refused.json").at("versions").as_array().size(), 1U);
}

// After 25 refusals the list holds 2026-01-06 to 2026-01-25. Refusing 2026-01-10 again moves it to
// the end with its new reason and leaves 20 entries, so 06 is still the oldest; dropping the
// oldest before removing the duplicate would have left 07 in front.
TEST(OutcomeRecord, RefusedVersionsKeepTheNewestTwentyOnceEach) {
    const test::TempDir state;
    for (int i = 0; i < 25; ++i)
        record_outcome(state.path(), {fmt::format("2026-01-{:02}", i + 1), "refused", "why", "at"}, true);
    record_outcome(state.path(), {"2026-01-10", "rolled_back", "watchdog", "later"}, true);
    // With false as the last argument the version is not added to the refused list, while
    // outcome.json is still replaced by this latest result.
    record_outcome(state.path(), {"2026-01-26", "applied", "", "now"}, false);

    const auto versions = js::parse(test::read_file(state / "refused.json")).at("versions").as_array();
    ASSERT_EQ(versions.size(), 20U);
    EXPECT_EQ(versions.front().at("version"), "2026-01-06");
    EXPECT_EQ(versions.back().at("version"), "2026-01-10");
    EXPECT_EQ(versions.back().at("reason"), "watchdog");
    EXPECT_EQ(js::parse(test::read_file(state / "outcome.json")).at("result"), "applied");
}

TEST(OutcomeRecord, ALongReasonIsCutSoEveryRecordStaysWithinItsBound) {
    const test::TempDir state;
    // The reason is 60 KiB, or 61440 bytes. Uncut, twenty of them would make over 1.2 MB of
    // refused.json; cut to less than 2100 bytes each they take about 42 kB.
    const std::string long_reason(60 << 10, 'x');
    for (int i = 0; i < 25; ++i)
        record_outcome(state.path(), {fmt::format("2026-01-{:02}", i + 1), "refused", long_reason, "at"}, true);
    // Both files are read back through read_state_record, so the test also shows that what was
    // written can still be loaded in full, with the newest entry last.
    const auto outcome = ota::read_state_record<ota::ApplyOutcome>(state.path());
    ASSERT_TRUE(outcome);
    EXPECT_LT(outcome->reason.size(), 2100U);
    EXPECT_TRUE(outcome->reason.ends_with("[truncated]"));
    const auto refused = ota::read_state_record<ota::RefusedList>(state.path());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->versions.size(), 20U);
    EXPECT_EQ(refused->versions.back().version, "2026-01-25");
}

}  // namespace
}  // namespace brix::ota_apply
