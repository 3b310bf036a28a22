// Size and free space of a file system, as df reports them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "programs/df.hpp"

namespace brix::device {

struct DiskUsage {
    std::uint64_t size_bytes = 0;
    std::uint64_t avail_bytes = 0;  // available to unprivileged users
};

// Runs `df -B1 --output=size,avail <path>` for at most 10 s. Errors: "df spawn: {os error}",
// "df: timed out after 10 s", "df exit {code}", and those of parse_df_output.
std::expected<DiskUsage, std::string> disk_usage(const std::filesystem::path& path);

// Reads df's standard output: the last non-blank line holds size and available bytes.
std::expected<DiskUsage, std::string> parse_df_output(std::string_view output);

// The space left for files in the directory's file system, in MiB: `df --output=avail -BM <dir>`,
// killed at the limit. Errors: "df failed: {}" (it cannot run, or "subprocess timeout" past the
// limit), "df command failed" (non-zero exit), "Failed to parse df output".
std::expected<std::uint64_t, std::string> free_disk_mb(const std::filesystem::path& dir,
                                                       std::chrono::milliseconds limit = programs::Df::kLimit);

// Reads the second line of that output: blanks around a decimal (an optional '+') and "M".
std::expected<std::uint64_t, std::string> parse_free_mb(std::string_view output);

}  // namespace brix::device
