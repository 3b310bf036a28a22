// One privileged program reached through sudo by its absolute path (a zub-* helper of the image,
// or /bin/systemctl): sudo's own arguments, the standard input and the time limit are kept here,
// so no caller spells them. Stateless; any thread (blocking: each run is bounded by its limit).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "programs/program_run.hpp"

namespace brix::programs {

class SudoHelper {
public:
    enum class Mode {
        kNoPrompt,     // "-n": sudo fails rather than ask for a password; empty standard input
        kServerStdin,  // no option of sudo's own, the server's standard input (the VPN helpers)
    };

    SudoHelper(std::filesystem::path program, std::chrono::milliseconds limit, Mode mode = Mode::kNoPrompt);

    const std::filesystem::path& program() const { return program_; }
    std::chrono::milliseconds limit() const { return limit_; }

    // Whether the program's file can be found (symbolic links followed); looked at afresh each time.
    bool installed() const;

    // "sudo [-n] {program} {arguments}", killed at the limit (or at the one given).
    ProgramRun run(std::vector<std::string> arguments) const;
    ProgramRun run(std::vector<std::string> arguments, std::chrono::milliseconds limit) const;
    // As run, with the input written to the program's standard input, which is then closed.
    ProgramRun run_with_input(std::vector<std::string> arguments, std::string_view input) const;

private:
    services::Command command(std::vector<std::string> arguments) const;

    std::filesystem::path program_;
    std::chrono::milliseconds limit_;
    Mode mode_;
};

}  // namespace brix::programs
