/*
 * Settles a release on trial by the health it shows. Unless the trial record names a release on
 * trial, nothing is asked or changed; otherwise the verdict of the health window goes to decide().
 * A confirmation moves the `confirmed` link before anything is deleted. A failure is saved in the
 * record before the restart is asked for, because the start that follows acts on what it reads
 * there.
 */
#include "ota_apply/confirm_release.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "ota_apply/release_tree.hpp"
#include "ota_apply/staging_dir.hpp"
#include "ota_apply/trial.hpp"
#include "process/run_with_timeout.hpp"
#include "services/ota/database_copy.hpp"

namespace brix::ota_apply {
namespace {

// A failed link move ends the work here, so the trial record, the older releases and the database
// copy all stay for a rollback. Later failures are only reported, since the release is confirmed
// by then.
void confirm(const ApplySetup& setup, const ReleaseTree& tree, const std::string& version) {
    if (auto confirmed = tree.confirm(); !confirmed) {
        fmt::print(stderr, "zub-ota-apply: could not confirm {}: {}\n", version, confirmed.error());
        return;
    }
    end_trial(setup.state_dir);
    // Relies on the link moved above: `current` and `confirmed` now name the same release, so the
    // one before it goes too.
    tree.prune();
    if (auto dropped = ota::drop_database_copy(ota::DatabaseCopyPlace(setup.db_path)); !dropped)
        fmt::print(stderr, "zub-ota-apply: could not drop the database copy: {}\n", dropped.error());
    if (const auto staging = StagingDir::open(setup))
        for (const auto& applied : staging->committed_versions()) staging->remove_version(applied);
    fmt::print("zub-ota-apply: {} confirmed\n", version);
}

// With --no-block systemctl queues the restart and returns, so success means that the job was
// accepted, not that the server is up again.
void restart_server(const ApplySetup& setup) {
    if (setup.systemctl.empty()) return;
    const auto restarted =
        services::run_with_timeout(services::Command{.program = setup.systemctl,
                                                     .args = {"--no-block", "restart", "brix.service"},
                                                     .env = std::nullopt,
                                                     .stdin_mode = services::Command::Stdin::kNull},
                                   std::chrono::seconds(10));
    if (!restarted || !restarted->status.success())
        fmt::print(stderr, "zub-ota-apply: systemctl --no-block restart brix.service did not succeed\n");
}

}  // namespace

void confirm_running_release(const ApplySetup& setup, const ListenAddress& server, const HealthWindow& window) {
    const ReleaseTree tree(setup.state_dir);
    const auto record = load_trial(setup.state_dir, tree);
    if (!record.on_trial()) return;
    const auto decision = decide(record, watch_health(server, window));
    if (decision.action == TrialAction::kConfirm) {
        confirm(setup, tree, record.release);
        return;
    }
    save_trial(setup.state_dir, decision.record);
    fmt::print("zub-ota-apply: {} failed its trial: {}; brix.service restarts to roll it back\n", record.release,
               decision.reason);
    // Standard output is buffered when it is not a terminal, so the message is pushed out before
    // the restart is asked for.
    std::fflush(stdout);
    restart_server(setup);
}

}  // namespace brix::ota_apply
