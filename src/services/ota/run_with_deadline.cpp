/*
 * Runs one program through the general time-limited runner and turns its result into success or a
 * short error text.
 */
#include "services/ota/run_with_deadline.hpp"

#include <fmt/format.h>

#include "process/run_with_timeout.hpp"

namespace brix::ota {

std::expected<void, std::string> run_with_deadline(const std::filesystem::path& program,
                                                   std::chrono::seconds deadline) {
    const auto ran = services::run_with_timeout(services::Command{.program = program.string(),
                                                                  .args = {},
                                                                  .env = std::nullopt,
                                                                  .stdin_mode = services::Command::Stdin::kInherit,
                                                                  .stdout_mode = services::Command::Stdout::kNull},
                                                deadline);
    // Tested before the general error below, which would otherwise report a program that ran too
    // long as one that failed to start.
    if (!ran && ran.error().code == std::errc::timed_out)
        return std::unexpected(fmt::format("exceeded {}s timeout; killed", deadline.count()));
    if (!ran) return std::unexpected("spawn: " + ran.error().message);
    if (ran->status.success()) return {};
    // A status without an exit code gets the "None" text; a program that exits with 3 gives "exit
    // status Some(3)".
    return std::unexpected(ran->status.code ? fmt::format("exit status Some({})", *ran->status.code)
                                            : std::string("exit status None"));
}

}  // namespace brix::ota
