// Free bytes of the file system holding a directory, as df reports them (programs/df.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace brix::ota {

// Nothing when df cannot be run in time, fails, or prints no number.
std::optional<std::uint64_t> available_bytes(const std::filesystem::path& dir, std::chrono::milliseconds limit);

}  // namespace brix::ota
