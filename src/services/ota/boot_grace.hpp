// How long the device has been up, for the wait after boot before an install.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brix::ota {

// The whole seconds before the "." of /proc/uptime's first field; nothing when the file cannot be
// read or holds no such number.
std::optional<std::uint64_t> uptime_seconds(const std::filesystem::path& uptime_file);

}  // namespace brix::ota
