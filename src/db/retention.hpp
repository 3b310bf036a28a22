// Retention of the application log: the db-retention thread removes system_logs rows older
// than 30 days, first a minute after start, then every six hours. Each pass opens a connection
// of its own, so it never waits on (or holds) the shared one.
#pragma once

#include <chrono>
#include <filesystem>

#include "clock/clock.hpp"

namespace brix::db {

inline constexpr std::chrono::seconds kRetentionFirstDelay{60};
inline constexpr std::chrono::hours kRetentionInterval{6};

// One pass; failures are logged as warnings and left for the next pass.
void run_retention_pass(const std::filesystem::path& path);

// Body of the thread db-retention; never returns.
[[noreturn]] void run_retention(const std::filesystem::path& path, const Clock& clock);

}  // namespace brix::db
