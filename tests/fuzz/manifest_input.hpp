// How the update-manifest fuzzer reads its input, shared with the replay of its corpus: the
// input is a published manifest document. It is parsed, its signature checked and the
// acceptance rules applied, as a poll does; its staged copy must read back as the same envelope
// and verify the same way. The harness then signs the claims it read with the test key, so the
// acceptance rules behind a good signature are reached by every document that parses.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "services/ota/acceptance.hpp"
#include "services/ota/manifest.hpp"
#include "services/ota/manifest_signature.hpp"
#include "services/ota/version.hpp"
#include "support/update_bundles.hpp"

namespace brix::fuzz {

// The public key of the seed the test signer uses.
inline constexpr std::string_view kManifestTestAnchor =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr std::string_view kDeviceVariant = "standard";
inline constexpr std::string_view kDeviceVersion = "2025-01-01";

inline bool same_envelope(const ota::ManifestEnvelope& a, const ota::ManifestEnvelope& b) {
    return ota::canonical_claims_json(a.claims) == ota::canonical_claims_json(b.claims) &&
           a.signature_b64 == b.signature_b64;
}

// An install outcome names a version newer than the device's; an error has a text.
inline bool acceptance_holds(const ota::ManifestClaims& claims) {
    const auto accepted = ota::accept_manifest(claims, kDeviceVariant, kDeviceVersion);
    if (!accepted) return !accepted.error().empty();
    const auto version = ota::parse_version(claims.version);
    if (!version || claims.variant != kDeviceVariant) return false;
    const auto order = ota::compare_versions(*version, *ota::parse_version(kDeviceVersion));
    return *accepted == ota::Acceptance::kInstall ? order > 0 : order <= 0;
}

// False when a step broke its contract.
inline bool check_manifest(std::span<const std::uint8_t> input) {
    const std::string_view document(reinterpret_cast<const char*>(input.data()), input.size());
    const auto envelope = ota::parse_envelope(document);
    if (!envelope) return !envelope.error().empty();

    const auto staged = ota::parse_envelope(ota::staged_manifest_json(*envelope));
    if (!staged || !same_envelope(*staged, *envelope)) return false;
    const auto claims = ota::verify_manifest_signature(*envelope, kManifestTestAnchor);
    const auto staged_claims = ota::verify_manifest_signature(*staged, kManifestTestAnchor);
    if (claims.has_value() != staged_claims.has_value()) return false;
    if (claims && !acceptance_holds(*claims)) return false;

    const ota::ManifestEnvelope resigned{
        .claims = envelope->claims,
        .signature_b64 = test::sign_with_test_key(ota::canonical_claims_json(envelope->claims))};
    const auto verified = ota::verify_manifest_signature(resigned, kManifestTestAnchor);
    return verified && ota::canonical_claims_json(*verified) == ota::canonical_claims_json(envelope->claims) &&
           acceptance_holds(*verified);
}

}  // namespace brix::fuzz
