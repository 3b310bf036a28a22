// Checking a staged update from the command line (`--ota-verify-staging <dir>`).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace brix::ota {

// Success, or the reason the staged update in the directory does not verify.
std::expected<void, std::string> verify_staging(const std::filesystem::path& staging_dir);

}  // namespace brix::ota
