// Size and free space of a file system, as df reports them, told as the system's routes and
// services tell them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "programs/df.hpp"

namespace brix::device {

using DiskUsage = programs::DiskUsage;

// df's figures for the path, killed after 10 s. Errors: "df spawn: {os error}", "df: timed out
// after 10 s", "df exit {code}", "df output empty", "df size unparseable: {line}", "df avail
// unparseable: {line}".
std::expected<DiskUsage, std::string> disk_usage(const std::filesystem::path& path);

// The space left for files in the directory's file system, in whole MiB (rounded down), killed at
// the limit. Errors: "df failed: {}" (it cannot run, or "subprocess timeout" past the limit), "df
// command failed" (non-zero exit), "Failed to parse df output".
std::expected<std::uint64_t, std::string> free_disk_mb(const std::filesystem::path& dir,
                                                       std::chrono::milliseconds limit = programs::Df::kLimit);

}  // namespace brix::device
