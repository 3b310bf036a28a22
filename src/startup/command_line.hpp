// The command line: three one-off commands (--ota-verify-staging, --self-check, --version),
// handled before anything else exists.
#pragma once

#include <optional>
#include <span>

namespace brix::startup {

// The exit status when the arguments ask for a one-off command (which has then run), or
// nothing for a normal start.
std::optional<int> run_command_line(std::span<char* const> argv);

}  // namespace brix::startup
