/*
 * Checks an Ed25519 signature over the claims as canonical_claims_json rebuilds them, not over the
 * text that was received, so spacing and unknown keys in the document play no part. The
 * one-argument overload hands the build's anchor to the other, which tests the anchor, the
 * signature's encoding, its length and then the signature itself, and returns the first failure.
 */
#include "services/ota/manifest_signature.hpp"

#include "crypto/ed25519.hpp"
#include "text/base64.hpp"
#include "text/hex.hpp"

#ifndef BRIX_OTA_TRUST_ANCHOR
#error "BRIX_OTA_TRUST_ANCHOR must be set by the build"
#endif

namespace brix::ota {

std::string_view built_in_trust_anchor() {
    return BRIX_OTA_TRUST_ANCHOR;
}

std::expected<ManifestClaims, std::string> verify_manifest_signature(const ManifestEnvelope& envelope) {
    return verify_manifest_signature(envelope, built_in_trust_anchor());
}

std::expected<ManifestClaims, std::string> verify_manifest_signature(const ManifestEnvelope& envelope,
                                                                     std::string_view anchor_hex) {
    // 64 hex digits are the 32 bytes of an Ed25519 public key. Text of another length is not
    // decoded and ends in the anchor error.
    const auto anchor = anchor_hex.size() == 64 ? text::hex_decode(anchor_hex) : std::nullopt;
    if (!anchor || !crypto::ed25519_public_key_usable(*anchor))
        return std::unexpected("no trust anchor baked in (set the CMake variable BRIX_OTA_TRUST_ANCHOR)");
    const auto signed_bytes = canonical_claims_json(envelope.claims);
    auto signature = text::base64_decode_strict(envelope.signature_b64);
    if (!signature) return std::unexpected("signature_b64 is not valid base64: " + signature.error());
    if (signature->size() != 64)
        return std::unexpected("signature has wrong length: signature error: expected 64 bytes, got " +
                               std::to_string(signature->size()));
    if (auto verified = crypto::ed25519_verify(*anchor, signed_bytes, *signature); !verified)
        return std::unexpected("signature does not verify against trust anchor: " + verified.error());
    return envelope.claims;
}

}  // namespace brix::ota
