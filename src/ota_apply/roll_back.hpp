// What happens when brix.service has failed for good (its start limit hit), run as root by
// zub-ota-rollback.service, the server unit's OnFailure= handler, which starts the service again
// afterwards. A release on trial goes back to the confirmed one at once, and the failed version
// is remembered as refused with the reason systemd gave; a confirmed release (the factory one
// included) is never rolled back to nothing: the handler waits a pause so a crash loop does not
// spin, and says why in the journal. Single-threaded; one run per process.
#pragma once

#include <chrono>
#include <string>

#include "ota_apply/apply_setup.hpp"

namespace brix::ota_apply {

// systemd's account of the failure: $MONITOR_SERVICE_RESULT, $MONITOR_EXIT_CODE and
// $MONITOR_EXIT_STATUS of the handler's environment.
struct ServiceFailure {
    std::string result;       // "exit-code", "signal", "core-dump", "timeout", "watchdog", ...
    std::string exit_code;    // "exited", "killed", "dumped" or ""
    std::string exit_status;  // a number for "exited", else a signal's name without "SIG"

    static ServiceFailure from_env();
};

// "exit status 1", "signal SIGSEGV", "no readiness within 30 s", "watchdog", else systemd's
// result as it is.
std::string failure_reason(const ServiceFailure& failure, std::chrono::seconds start_timeout);

// Rolls back a release on trial that failed, or waits out `pause` when the failing release is
// confirmed or the start limit was hit by starts that did not fail.
void handle_service_failure(const ApplySetup& setup, const ServiceFailure& failure, std::chrono::seconds pause);

}  // namespace brix::ota_apply
