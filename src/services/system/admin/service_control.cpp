/*
 * Reports and restarts a single service through systemctl, turning each way the restart command
 * can end into its own outcome or error text.
 */
#include "services/system/admin/service_control.hpp"

#include <system_error>

#include <fmt/format.h>

#include "process/exit_text.hpp"
#include "programs/systemctl.hpp"
#include "text/helper_output.hpp"

namespace brix::system {
namespace {

constexpr const char* kOwnUnit = "brix.service";

}  // namespace

std::vector<ServiceStatus> list_services(std::chrono::seconds limit) {
    // The answer is the exit status alone; its output is never passed through.
    return {{.name = std::string(kOwnService), .running = programs::Systemctl(limit).is_active(kOwnService)}};
}

RestartOutcome restart_service(const Paths& paths, std::string_view name, std::chrono::seconds limit) {
    // Tested before anything runs; the caller's name never reaches the command line, which uses
    // the constant unit.
    if (name != kOwnService) return UnknownService{};
    // With --no-block systemctl returns once the job is queued, so RestartDone means accepted, not
    // that the service is up again.
    const auto result = programs::Systemctl(limit).change(paths, {"--no-block", "restart", kOwnUnit});
    // Tested first, or a time-out would be reported as a failure to spawn.
    if (!result && result.error().code == std::errc::timed_out)
        return RestartFailed{services::timed_out_text("systemctl restart", limit)};
    if (!result) return RestartFailed{"Failed to spawn systemctl: " + result.error().message};
    if (result->status.success()) return RestartDone{};
    return RestartFailed{fmt::format("systemctl restart failed (exit {}): {}", result->status.code_or_minus_one(),
                                     text::helper_error_text(result->stderr_bytes))};
}

}  // namespace brix::system
