// Running a bundle's own program (post-install.sh) bounded in time: it is the bundle's code, so
// past the deadline it is killed rather than waited for.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace brix::ota {

inline constexpr std::chrono::seconds kPostInstallDeadline{120};

// Runs the program with no arguments, its output discarded. Errors: "spawn: {}",
// "exit status Some(n)" / "exit status None", "exceeded {n}s timeout; killed".
std::expected<void, std::string> run_with_deadline(const std::filesystem::path& program,
                                                   std::chrono::seconds deadline = kPostInstallDeadline);

}  // namespace brix::ota
