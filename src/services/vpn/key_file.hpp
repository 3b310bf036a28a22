// Handing the Tailscale key to its helper through a short-lived owner-only file, never a
// command line. The file's directory is made at boot by the image; this code never creates it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brix::vpn {

// Writes the key's bytes to "{key_file}.tmp" (created afresh, mode 0600, synced) and renames it
// over key_file, the rename synced too. On any failure no temporary file is left behind; the texts name the paths and
// the system's error.
std::expected<void, std::string> write_key_file(const std::filesystem::path& key_file, std::string_view key);

}  // namespace brix::vpn
