// The build identity an ELF file carries as a note (name "brix", type kBuildNoteType), read from
// the file itself without mapping it, so a file of another build is refused before any of its
// code (a constructor) runs. Only 64-bit little-endian files, the boards' and the build
// machine's, are read. Stateless; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brix::platform {

inline constexpr char kBuildNoteName[] = "brix";
inline constexpr std::uint32_t kBuildNoteType = 1;

// The note's text; nothing when the file carries none; an error text, worded to follow the file's
// name ("is not an ELF file"), when it cannot be read or is not such an ELF file.
std::expected<std::optional<std::string>, std::string> read_build_note(const std::filesystem::path& file);

}  // namespace brix::platform
