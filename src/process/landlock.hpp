// Write confinement of a child process with Landlock (Linux 5.13 and later): the parent builds
// a ruleset that lets files be created, written, truncated and removed only beneath a few
// directories, and the child applies it to itself between fork and exec, so the program it
// becomes can write nowhere else, whatever it is told to do. Reading is not confined.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace brix::process {

// The ruleset's descriptor (close-on-exec); nothing when this kernel has no Landlock or has it
// switched off. A directory that does not exist is left out: nothing can be made there.
std::expected<std::optional<platform::UniqueFd>, std::string> landlock_write_ruleset(
    const std::vector<std::filesystem::path>& writable);

// For the child between fork and exec, so only async-signal-safe calls: no new privileges,
// then the ruleset. False when either fails.
bool landlock_restrict_self(int ruleset_fd) noexcept;

}  // namespace brix::process
