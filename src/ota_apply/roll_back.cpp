#include "ota_apply/roll_back.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "clock/rfc3339.hpp"
#include "config/env.hpp"
#include "ota_apply/database_return.hpp"
#include "ota_apply/outcome_record.hpp"
#include "ota_apply/release_tree.hpp"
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
    if (!text.ends_with('s')) return std::chrono::seconds(0);
    text.remove_suffix(1);
    const auto seconds = text::parse_unsigned(text);
    return std::chrono::seconds(seconds.value_or(0) > 86400 ? 0 : seconds.value_or(0));
}

void remove_staged(const ApplySetup& setup, const std::string& version) {
    const auto staging = StagingDir::open(setup.settings.updates_dir / "staging");
    if (!staging) return;
    staging->remove_version(version);
    for (const auto& applied : staging->committed_versions()) staging->remove_version(applied);
}

}  // namespace

ServiceFailure ServiceFailure::from_env() {
    const auto variable = [](std::string_view name) { return config::env_utf8(name).value_or(""); };
    return {variable("MONITOR_SERVICE_RESULT"), variable("MONITOR_EXIT_CODE"), variable("MONITOR_EXIT_STATUS")};
}

std::string failure_reason(const ServiceFailure& failure, std::chrono::seconds start_timeout) {
    if (failure.result == "watchdog") return "watchdog";
    if (failure.result == "timeout") return fmt::format("no readiness within {} s", start_timeout.count());
    if (failure.exit_code == "exited") return "exit status " + failure.exit_status;
    if (failure.exit_code == "killed" || failure.exit_code == "dumped") return "signal SIG" + failure.exit_status;
    return failure.result.empty() ? "an unknown failure" : failure.result;
}

void handle_service_failure(const ApplySetup& setup, const ServiceFailure& failure, std::chrono::seconds pause) {
    const auto reason =
        failure_reason(failure, failure.result == "timeout" ? start_timeout() : std::chrono::seconds(0));
    const ReleaseTree tree(setup.state_dir);
    const auto running = tree.current();
    const auto version = running ? ReleaseTree::version_of(*running) : std::string("an unknown release");
    // Starts that all ended well (an operator's restarts, say) count against the limit too: that
    // is no failure of the release.
    if (tree.on_trial() && failure.result != "start-limit-hit") {
        const auto back = *tree.confirmed();
        // The server is stopped, and the release it goes back to has not started yet.
        const auto database =
            return_database_copy({.db_path = setup.db_path, .trial_release = version, .target = back});
        const auto switched = tree.switch_current(back);
        if (switched) {
            record_outcome(setup.state_dir,
                           {.version = version,
                            .result = "rolled_back",
                            .reason = database.empty() ? reason : reason + "; " + database,
                            .at = format_rfc3339_utc(std::chrono::system_clock::now())},
                           true);
            tree.remove_release(*running);
            tree.prune();
            remove_staged(setup, version);
            fmt::print("zub-ota-apply: rolled back from {} to {}: {}\n", version, ReleaseTree::version_of(back),
                       reason);
            return;
        }
        fmt::print(stderr, "zub-ota-apply: could not roll back from {}: {}\n", version, switched.error());
    }
    fmt::print("zub-ota-apply: brix.service failed on {} ({}) with no release to go back to; it starts again in {} s\n",
               version, reason, pause.count());
    std::fflush(stdout);
    std::this_thread::sleep_for(pause);
}

}  // namespace brix::ota_apply
