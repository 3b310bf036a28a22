/*
 * Carries out a rollback and answers a failure of the server unit. handle_service_failure turns
 * the failure into a cause, has decide() judge it against the stored trial, then rolls back, waits
 * out a pause or returns at once. roll_back works in an order that lets it be repeated: judgement
 * saved, database returned, link switched, outcome recorded, trial ended, and only then the failed
 * release and its staged files removed. The judgement travels in one record that both roll_back
 * and the database step update through the same callback.
 */
#include "ota_apply/roll_back.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "clock/rfc3339.hpp"
#include "ota_apply/database_return.hpp"
#include "ota_apply/outcome_record.hpp"
#include "ota_apply/staging_dir.hpp"
#include "programs/systemctl.hpp"
#include "text/strings.hpp"

namespace brix::ota_apply {
namespace {

// The server unit's start timeout as systemd holds it ("30s"); 0 when it cannot be read.
std::chrono::seconds start_timeout() {
    const auto shown = programs::Systemctl(std::chrono::seconds(10)).show("brix.service", "TimeoutStartUSec");
    if (!shown || !shown->status.success()) return std::chrono::seconds(0);
    auto text = text::trim(shown->stdout_bytes);
    // A limit without a final s, such as "infinity", counts as unreadable and gives 0.
    if (!text.ends_with('s')) return std::chrono::seconds(0);
    text.remove_suffix(1);
    const auto seconds = text::parse_unsigned(text);
    // More than a day is treated as unreadable too: 86400 is kept, 86401 becomes 0.
    return std::chrono::seconds(seconds.value_or(0) > 86400 ? 0 : seconds.value_or(0));
}

void remove_staged(const ApplySetup& setup, const std::string& version) {
    const auto staging = StagingDir::open(setup);
    if (!staging) return;
    staging->remove_version(version);
    // Versions applied earlier and still holding COMMIT go in the same sweep.
    for (const auto& applied : staging->committed_versions()) staging->remove_version(applied);
}

}  // namespace

void roll_back(const ApplySetup& setup, const ReleaseTree& tree, const TrialDecision& decision) {
    // Both links must exist, since neither optional is tested. The paths are read before the
    // switch because afterwards current no longer names the failed release.
    const auto running = *tree.current();
    const auto back = *tree.confirmed();
    const auto version = ReleaseTree::version_of(running);
    // A release judged failed is never started again: a rollback cut short (a power cut, a link
    // that cannot be written) is done again by the next start, with what it said of the database.
    // The record is written only when it changes: a rollback done again finds its judgement kept.
    auto judged = decision.record;
    const auto keep_judgement = [&](std::string database_return) {
        const bool changed = judged.failure != decision.reason || judged.database_return != database_return;
        judged.failure = decision.reason;
        judged.database_return = std::move(database_return);
        // When the version is not to be refused, the judgement stays in memory only and nothing is
        // saved here.
        if (decision.refuse && changed) save_trial(setup.state_dir, judged);
    };
    // Saves the failure's reason before the database is touched, keeping whatever an earlier,
    // interrupted run noted about it.
    keep_judgement(judged.database_return);
    // Here the server is stopped, and the release gone back to has not started yet.
    const auto database = return_database_copy(
        {.db_path = setup.db_path, .trial_release = version, .target = back, .before_return = keep_judgement});
    // An empty answer must not overwrite the note already kept.
    if (!database.empty()) keep_judgement(database);
    const auto reason =
        judged.database_return.empty() ? decision.reason : decision.reason + "; " + judged.database_return;
    // On failure the trial is not ended and no release is removed, so the next start still finds
    // what it needs to try again.
    if (auto switched = tree.switch_current(back); !switched) {
        fmt::print(stderr, "zub-ota-apply: could not roll back from {}: {}\n", version, switched.error());
        return;
    }
    forget_earlier_starts(setup);
    record_outcome(setup.state_dir,
                   {.version = version,
                    .result = "rolled_back",
                    .reason = reason,
                    .at = format_rfc3339_utc(std::chrono::system_clock::now())},
                   decision.refuse);
    end_trial(setup.state_dir);
    // Safe for the links only after the switch: before it, current would be left naming a removed
    // directory.
    tree.remove_release(running);
    tree.prune();
    remove_staged(setup, version);
    fmt::print("zub-ota-apply: rolled back from {} to {}: {}{}\n", version, ReleaseTree::version_of(back), reason,
               decision.refuse ? "" : " (the device's fault: the version is tried again later)");
}

void handle_service_failure(const ApplySetup& setup, const ServiceFailure& failure, std::chrono::seconds pause) {
    const ReleaseTree tree(setup.state_dir);
    // systemd is asked for the limit only when the result was "timeout"; other failures pass 0.
    const auto cause =
        FailureCause::of(failure, failure.result == "timeout" ? start_timeout() : std::chrono::seconds(0));
    const auto decision = decide(load_trial(setup.state_dir, tree), Failed{cause});
    const auto running = tree.current();
    const auto version = running ? ReleaseTree::version_of(*running) : std::string("an unknown release");
    switch (decision.action) {
        case TrialAction::kRollBack:
            roll_back(setup, tree, decision);
            return;
        case TrialAction::kPauseThenRun:
            fmt::print(
                "zub-ota-apply: brix.service failed on {} ({}), the confirmed release: there is none to go back "
                "to; it starts again in {} s\n",
                version, decision.reason, pause.count());
            // Standard output to the journal is not a terminal and so is buffered; without the
            // flush the message would appear only after the pause.
            std::fflush(stdout);
            std::this_thread::sleep_for(pause);
            return;
        // Neither case changes a link or the trial record here, not even kConfirm.
        case TrialAction::kRun:
        case TrialAction::kConfirm:
            fmt::print("zub-ota-apply: brix.service on {} was {}: nothing failed; it starts again now\n", version,
                       decision.reason);
            return;
    }
}

}  // namespace brix::ota_apply
