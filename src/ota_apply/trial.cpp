/*
 * Decides what happens to a release on trial and keeps its record between runs of the program.
 * `decide` hands the event to on_start, on_verdict or on_failure, and each of them works on its
 * own copy of the record and returns it inside the decision. `decide` does not store that copy:
 * the caller has to pass it to save_trial, or the counted start or the noted failure is lost. A
 * failure noted by on_verdict takes effect later, when on_start finds it in the loaded record and
 * asks for the rollback.
 */
#include "ota_apply/trial.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "config/env.hpp"
#include "panic/fatal_error.hpp"
#include "platform/file_write.hpp"
#include "platform/text_file.hpp"
#include "process/run_with_timeout.hpp"
#include "services/ota/apply_state.hpp"
#include "text/strings.hpp"

namespace brix::ota_apply {
namespace {

// Gathers the lambdas' call operators into one object, from which std::visit picks by event type.
// An alternative added to TrialEvent without a lambda in `decide` does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

TrialDecision run(TrialRecord record) {
    return {.action = TrialAction::kRun, .record = std::move(record), .reason = ""};
}

TrialDecision roll_back(TrialRecord record, std::string reason, bool refuse) {
    return {
        .action = TrialAction::kRollBack, .record = std::move(record), .reason = std::move(reason), .refuse = refuse};
}

TrialDecision on_start(TrialRecord record, const Started& started) {
    // The record is copied, not moved: the same call also reads its failure, and the order in
    // which arguments are built is not fixed.
    if (!record.failure.empty()) return roll_back(record, record.failure, true);
    ++record.starts;
    // A boot is counted once, whatever number of starts it holds; an unknown boot is not counted.
    if (started.boot_id.empty() || started.boot_id == record.boot_id) return run(std::move(record));
    // With kTrialBoots at 3, three different boots run the release; the fourth finds boots at 3
    // and rolls back without being counted. More starts within the third boot still run, as they
    // returned above.
    if (record.boots >= kTrialBoots)
        return roll_back(std::move(record), fmt::format("not confirmed within {} boots", kTrialBoots), true);
    ++record.boots;
    record.boot_id = started.boot_id;
    return run(std::move(record));
}

TrialDecision on_verdict(TrialRecord record, const HealthVerdict& verdict) {
    // A trial that failed before stays failed, whatever a later window saw.
    if (!record.failure.empty()) return roll_back(record, record.failure, true);
    // Once true, served stays true: a later window without an answer does not clear it.
    record.served = record.served || verdict.answered;
    if (!verdict.failure) return {.action = TrialAction::kConfirm, .record = std::move(record), .reason = ""};
    // The server still runs: the rollback waits until it is stopped, at the next start.
    record.failure = *verdict.failure;
    return roll_back(std::move(record), *verdict.failure, true);
}

TrialDecision on_failure(TrialRecord record, const Failed& failed) {
    const auto& cause = failed.cause;
    // Tested before on_trial(), so a confirmed release with nothing wrong runs at once instead of
    // pausing. A failure noted earlier stays in the record for the next start.
    if (cause.kind == FailureKind::kNone)
        return {.action = TrialAction::kRun, .record = record, .reason = cause.reason};
    if (!record.on_trial())
        return {.action = TrialAction::kPauseThenRun, .record = std::move(record), .reason = cause.reason};
    // A health window that failed before is the release's own, whatever ended it since; the
    // device's own fault says nothing of the release, which is offered again later.
    const bool judged = !record.failure.empty();
    // Copied out before the record is moved below. Exit status 74 with no noted failure rolls back
    // with refuse false; with one, the noted reason is given and refuse is true.
    auto reason = judged ? record.failure : cause.reason;
    return roll_back(std::move(record), std::move(reason), judged || cause.kind == FailureKind::kRelease);
}

}  // namespace

// A variable without a value becomes "". When all three are empty, FailureCause::of falls through
// to "an unknown failure", which counts against the release.
ServiceFailure ServiceFailure::from_env() {
    const auto variable = [](std::string_view name) { return config::env_utf8(name).value_or(""); };
    return {variable("MONITOR_SERVICE_RESULT"), variable("MONITOR_EXIT_CODE"), variable("MONITOR_EXIT_STATUS")};
}

// The first match wins, and the service result is tested before the exit code: "watchdog" with
// "dumped" and "ABRT" gives "watchdog", not "signal SIGABRT".
FailureCause FailureCause::of(const ServiceFailure& failure, std::chrono::seconds start_timeout) {
    if (failure.result == "start-limit-hit")
        return {FailureKind::kNone, "started more often than its start limit allows, every start ending well"};
    // A start that a second restart cut short leaves the handler to find the service started
    // again, its result reset: nothing of the release failed.
    if (failure.result == "success") return {FailureKind::kNone, "running again when its failure was handled"};
    if (failure.result == "watchdog") return {FailureKind::kRelease, "watchdog"};
    if (failure.result == "timeout")
        return {FailureKind::kRelease, fmt::format("no readiness within {} s", start_timeout.count())};
    // Has to come before the general "exited" case, which would blame the release for a device
    // fault and have its version refused.
    if (failure.exit_code == "exited" && failure.exit_status == std::to_string(panic::kDeviceFaultStatus))
        return {FailureKind::kDevice, fmt::format("exit status {}: the device's storage failed the start (no space, "
                                                  "an I/O error or a read-only file system)",
                                                  failure.exit_status)};
    if (failure.exit_code == "exited") return {FailureKind::kRelease, "exit status " + failure.exit_status};
    if (failure.exit_code == "killed" || failure.exit_code == "dumped")
        return {FailureKind::kRelease, "signal SIG" + failure.exit_status};
    return {FailureKind::kRelease, failure.result.empty() ? "an unknown failure" : failure.result};
}

TrialDecision decide(const TrialRecord& record, const TrialEvent& event) {
    // Without a trial, a start or a verdict changes nothing. A failure still goes on to
    // on_failure, which answers it with a pause.
    if (!record.on_trial() && !std::holds_alternative<Failed>(event)) return run(record);
    return std::visit(Overloaded{[&](const Started& started) { return on_start(record, started); },
                                 [&](const HealthVerdict& verdict) { return on_verdict(record, verdict); },
                                 [&](const Failed& failed) { return on_failure(record, failed); }},
                      event);
}

TrialRecord load_trial(const std::filesystem::path& state_dir, const ReleaseTree& tree) {
    if (!tree.on_trial()) return {};
    const auto release = ReleaseTree::version_of(*tree.current());
    const auto confirmed = ReleaseTree::version_of(*tree.confirmed());
    auto stored = ota::read_state_record<TrialRecord>(state_dir);
    // Both versions must match. A record left by another trial, or none that can be read, gives
    // way to a new one with zero counts, so an old failure cannot condemn this release.
    if (stored && stored->release == release && stored->confirmed == confirmed) return std::move(*stored);
    return {.release = release, .confirmed = confirmed};
}

void end_trial(const std::filesystem::path& state_dir) {
    const auto file = state_dir / TrialRecord::kFile;
    // The removal is sure to outlast a power cut only once the directory is synced; when nothing
    // was unlinked there is nothing to sync.
    if (::unlink(file.c_str()) == 0) (void)platform::sync_directory(state_dir);
}

void save_trial(const std::filesystem::path& state_dir, const TrialRecord& record) {
    if (auto written = ota::write_state_record(state_dir, record); !written)
        fmt::print(stderr, "zub-ota-apply: {}\n", written.error());
}

// Trimmed because on_start compares ids as whole strings. An unreadable file gives "", which
// counts as a start but not as a boot.
std::string read_boot_id(const ApplySetup& setup) {
    return std::string(text::trim(read_text_prefix(setup.boot_id_file, 64).value_or("")));
}

void forget_earlier_starts(const ApplySetup& setup) {
    // An empty systemctl skips the reset. A reset that does not succeed is only reported, and the
    // caller goes on.
    if (setup.systemctl.empty()) return;
    const auto reset = services::run_with_timeout(services::Command{.program = setup.systemctl,
                                                                    .args = {"reset-failed", "brix.service"},
                                                                    .env = std::nullopt,
                                                                    .stdin_mode = services::Command::Stdin::kNull},
                                                  std::chrono::seconds(10));
    if (!reset || !reset->status.success())
        fmt::print(stderr, "zub-ota-apply: systemctl reset-failed brix.service did not succeed\n");
}

}  // namespace brix::ota_apply
