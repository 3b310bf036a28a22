// Reading small text files: whole, as the image's settings files and the fatal-error records are,
// or as a bounded prefix, as the boot scripts' marker files are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brix {

// The file's content; nothing when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// At most the first max_bytes of the file; a character cut by the bound is dropped rather than
// taken for invalid UTF-8. Nothing when the file cannot be read (a directory, say) or the prefix
// is not valid UTF-8.
std::optional<std::string> read_text_prefix(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace brix
