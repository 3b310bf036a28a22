#include "services/system/admin/service_control.hpp"

#include <system_error>

#include <fmt/format.h>

#include "process/exit_text.hpp"
#include "process/run_with_timeout.hpp"
#include "text/helper_output.hpp"

namespace brix::system {
namespace {

constexpr const char* kOwnUnit = "brix.service";

}  // namespace

std::vector<ServiceStatus> list_services(std::chrono::seconds limit) {
    // The answer is the exit status alone; its output is read and dropped, never passed through.
    const services::Command is_active{.program = "systemctl",
                                      .args = {"is-active", "--quiet", std::string(kOwnService)},
                                      .env = std::nullopt,
                                      .stdin_mode = services::Command::Stdin::kNull};
    const auto result = services::run_with_timeout(is_active, limit);
    return {{.name = std::string(kOwnService), .running = result && result->status.success()}};
}

RestartOutcome restart_service(std::string_view name, std::chrono::seconds limit) {
    if (name != kOwnService) return UnknownService{};
    const services::Command restart{.program = "sudo",
                                    .args = {"-n", "/bin/systemctl", "--no-block", "restart", kOwnUnit},
                                    .env = std::nullopt,
                                    .stdin_mode = services::Command::Stdin::kNull};
    const auto result = services::run_with_timeout(restart, limit);
    if (!result && result.error().code == std::errc::timed_out)
        return RestartFailed{services::timed_out_text("systemctl restart", limit)};
    if (!result) return RestartFailed{"Failed to spawn systemctl: " + result.error().message};
    if (result->status.success()) return RestartDone{};
    return RestartFailed{fmt::format("systemctl restart failed (exit {}): {}", result->status.code_or_minus_one(),
                                     text::helper_error_text(result->stderr_bytes))};
}

}  // namespace brix::system
