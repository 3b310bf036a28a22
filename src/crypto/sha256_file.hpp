// The SHA-256 digest of a whole file, read in fixed chunks so memory stays constant whatever its
// size. Stateless; blocking.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brix::crypto {

// 64 lower-case hexadecimal digits; nothing when the file cannot be read to its end.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace brix::crypto
