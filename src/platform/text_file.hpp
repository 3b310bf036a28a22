// Reading a small text file whole, as the image's settings files and the fatal-error records are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brix {

// The file's content; nothing when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace brix
