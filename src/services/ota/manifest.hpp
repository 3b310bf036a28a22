// The signed update manifest: the document the update server publishes, the exact bytes its
// signature covers, and the staged copy the installer writes beside a bundle.
#pragma once

#include <cstddef>

#include <expected>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

namespace brix::ota {

// A manifest is a few hundred bytes; one larger than this, fetched or staged, is refused.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Members in signing order.
struct ManifestClaims {
    std::string variant;
    std::string version;
    std::string bundle_url;
    std::string bundle_sha256;
    std::string min_from;
    std::string issued_at;
};
BOOST_DESCRIBE_STRUCT(ManifestClaims, (), (variant, version, bundle_url, bundle_sha256, min_from, issued_at))

struct ManifestEnvelope {
    ManifestClaims claims;
    std::string signature_b64;
};
BOOST_DESCRIBE_STRUCT(ManifestEnvelope, (), (claims, signature_b64))

// The published document, or the reader's error text (missing or repeated keys, wrong types,
// trailing text); unknown keys are ignored at both levels.
std::expected<ManifestEnvelope, std::string> parse_envelope(std::string_view document);

// The signed bytes: the six claims as compact JSON in signing order, with the minimal escaping
// the publisher signs (quote, backslash and control characters only; no "\/", no "\u007f").
std::string canonical_claims_json(const ManifestClaims& claims);

// The staged manifest.json: {"claims":<signed bytes>,"signature_b64":"..."} in the same form, so
// it verifies with the published signature however the published document was spaced.
std::string staged_manifest_json(const ManifestEnvelope& envelope);

}  // namespace brix::ota
