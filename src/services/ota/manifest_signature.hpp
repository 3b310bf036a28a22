// Checking a manifest's signature against the trust anchor built into the server.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "services/ota/manifest.hpp"

namespace brix::ota {

// The built-in trust anchor as 64 hex digits (empty when the build was given none).
std::string_view built_in_trust_anchor();

// The claims when the signature verifies against the built-in anchor, else the reason.
std::expected<ManifestClaims, std::string> verify_manifest_signature(const ManifestEnvelope& envelope);

// The same against the given anchor text.
std::expected<ManifestClaims, std::string> verify_manifest_signature(const ManifestEnvelope& envelope,
                                                                     std::string_view anchor_hex);

}  // namespace brix::ota
