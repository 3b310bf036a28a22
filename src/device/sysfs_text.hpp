// Reading the kernel's small text files under /sys: one value per file, often padded with a
// line feed or, in the device tree, NUL bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brix::device {

// The file's text without NULs at its end and white space around it; nothing when the file
// cannot be read, is not UTF-8 or holds nothing else.
std::optional<std::string> read_sysfs_text(const std::filesystem::path& path);

// read_sysfs_text as an unsigned decimal (one optional "+").
std::optional<std::uint64_t> read_sysfs_u64(const std::filesystem::path& path);

// The file's text with white space around it removed, possibly empty; nothing when the file
// cannot be read or is not UTF-8.
std::optional<std::string> read_trimmed(const std::filesystem::path& path);

}  // namespace brix::device
