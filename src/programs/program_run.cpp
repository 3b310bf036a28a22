/*
 * Fills in a Command with the inherited environment and /dev/null as standard input, so a helper
 * that reads its input meets the end at once instead of waiting on the server's.
 */
#include "programs/program_run.hpp"

namespace brix::programs {

ProgramRun run_program(std::string program, std::vector<std::string> arguments, std::chrono::milliseconds limit) {
    return services::run_with_timeout({.program = std::move(program),
                                       .args = std::move(arguments),
                                       .env = std::nullopt,
                                       .stdin_mode = services::Command::Stdin::kNull},
                                      limit);
}

}  // namespace brix::programs
