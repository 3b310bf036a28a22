/*
 * Builds the sudo command line in one place, command(), and hands it to the runners. Every run
 * variant goes through it, so what the mode means for sudo's options and the standard input is
 * decided there alone.
 */
#include "programs/sudo_helper.hpp"

#include <system_error>

namespace brix::programs {

SudoHelper::SudoHelper(std::filesystem::path program, std::chrono::milliseconds limit, Mode mode)
    : program_(std::move(program)), limit_(limit), mode_(mode) {}

bool SudoHelper::installed() const {
    // With an error code exists does not throw: a path that cannot be examined counts as not
    // installed.
    std::error_code ignored;
    return std::filesystem::exists(program_, ignored);
}

services::Command SudoHelper::command(std::vector<std::string> arguments) const {
    const bool no_prompt = mode_ == Mode::kNoPrompt;
    // The program goes in front first, then "-n" before it: an argument "status" ends up as -n,
    // program, status. After the program, "-n" would be the program's argument and not sudo's.
    arguments.insert(arguments.begin(), program_.string());
    if (no_prompt) arguments.insert(arguments.begin(), "-n");
    return services::Command{
        .program = "sudo",
        .args = std::move(arguments),
        .env = std::nullopt,
        .stdin_mode = no_prompt ? services::Command::Stdin::kNull : services::Command::Stdin::kInherit};
}

ProgramRun SudoHelper::run(std::vector<std::string> arguments) const {
    return run(std::move(arguments), limit_);
}

ProgramRun SudoHelper::run(std::vector<std::string> arguments, std::chrono::milliseconds limit) const {
    return services::run_with_timeout(command(std::move(arguments)), limit);
}

ProgramRun SudoHelper::run_with_input(std::vector<std::string> arguments, std::string_view input) const {
    return services::run_with_input(command(std::move(arguments)), input, limit_);
}

}  // namespace brix::programs
