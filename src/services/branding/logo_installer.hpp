// The file-system side of logo changes: installing a processed logo and removing the custom
// logo. Both may be called from any thread; one process-wide lock serialises them, so two
// concurrent changes cannot delete each other's freshly installed file. Errors are internal
// causes (the operating system's reason after a fixed prefix) for the caller to log.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "clock/clock.hpp"
#include "services/branding/branding_info.hpp"
#include "services/branding/logo_candidate.hpp"

namespace brix::branding {

// Writes the candidate to a temporary file named after the wall-clock time in nanoseconds,
// flushes it to disk, renames it over sidebar-logo.<extension>, removes the file of the other
// format, flushes the directory, and describes the result. After a failed write or rename the
// previous logo is untouched (the temporary file may remain).
std::expected<BrandingInfo, std::string> install_logo(const std::filesystem::path& dir, const LogoCandidate& candidate,
                                                      const Clock& clock = system_clock());

// Deletes sidebar-logo.png and then sidebar-logo.jpg where present and describes the result;
// a failed deletion stops there and leaves the later file in place.
std::expected<BrandingInfo, std::string> remove_custom_logo(const std::filesystem::path& dir);

}  // namespace brix::branding
