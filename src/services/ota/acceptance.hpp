// What a poll does with a verified manifest: nothing (not newer), install it, or fail.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "services/ota/manifest.hpp"

namespace brix::ota {

enum class Acceptance { kNotNewer, kInstall };

// The rules in order: the variant matches, the required fields are set, the version parses and
// is newer than the current one (an empty current version takes anything), and the device is
// not below min_from.
std::expected<Acceptance, std::string> accept_manifest(const ManifestClaims& claims, std::string_view device_variant,
                                                       std::string_view current_version);

}  // namespace brix::ota
