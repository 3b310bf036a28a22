// zub-ota-apply: the root side of updates, one run per start of the unit that calls it:
//   zub-ota-apply                  zub-ota-apply.service: applies the update the server staged
//                                  (ota_apply/apply_pending.hpp)
//   zub-ota-apply --start          brix.service, before each start: counts the start and the
//                                  boot of a release on trial (ota_apply/start_step.hpp)
//   zub-ota-apply --confirm        zub-ota-confirm.service: confirms the release on trial that
//                                  serves (ota_apply/confirm_release.hpp)
//   zub-ota-apply --after-failure  zub-ota-rollback.service: after brix.service failed for good
//                                  (ota_apply/roll_back.hpp)
// Its lines go to the unit's journal; the outcome of an apply or a rollback also goes to the
// files the server reads (ota_apply/outcome_record.hpp).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "clock/rfc3339.hpp"
#include "ota_apply/apply_pending.hpp"
#include "ota_apply/apply_setup.hpp"
#include "ota_apply/confirm_release.hpp"
#include "ota_apply/outcome_record.hpp"
#include "ota_apply/roll_back.hpp"
#include "ota_apply/start_step.hpp"
#include "platform/paths.hpp"

namespace {

using namespace brix::ota_apply;

// How long a failed service that has nothing to go back to waits before it starts again.
constexpr std::chrono::seconds kRestartPause{30};

int apply(const ApplySetup& setup) {
    const auto applied = apply_pending_update(setup);
    const auto at = brix::format_rfc3339_utc(std::chrono::system_clock::now());
    if (!applied) {
        const auto& failure = applied.error();
        if (!failure.version.empty())
            record_outcome(setup.state_dir,
                           {.version = failure.version, .result = "refused", .reason = failure.reason, .at = at},
                           failure.refuse_release);
        fmt::print(stderr, "zub-ota-apply: nothing applied: {}\n", failure.reason);
        return 1;
    }
    record_outcome(setup.state_dir, {.version = *applied, .result = "applied", .reason = "", .at = at}, false);
    fmt::print("zub-ota-apply: applied {}\n", *applied);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // What it leaves is for the server's user to read, whichever unit runs it: the start step runs
    // within brix.service and its owner-only umask.
    ::umask(022);
    const auto setup = ApplySetup::from_env(brix::Paths::from_env());
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command.empty()) return apply(setup);
    if (command == "--start") {
        before_server_start(setup);
        return 0;
    }
    if (command == "--confirm") {
        const auto server = brix::ListenAddress::from_env();
        if (!server) {
            fmt::print(stderr, "zub-ota-apply: {}\n", server.error());
            return 1;
        }
        confirm_running_release(setup, *server, HealthWindow{});
        return 0;
    }
    if (command == "--after-failure") {
        handle_service_failure(setup, ServiceFailure::from_env(), kRestartPause);
        return 0;
    }
    fmt::print(stderr, "usage: zub-ota-apply [--start | --confirm | --after-failure]\n");
    return 2;
}
