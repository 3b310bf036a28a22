// Signed manifests and .tar.xz bundles for the update tests, made independently of the code
// under test: OpenSSL signs with the RFC 8032 test-vector-1 seed (whose public key test builds
// trust) and libarchive writes the archives, hostile ones included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/ota/manifest.hpp"

namespace brix::test {

// The Ed25519 signature of the bytes under the test seed, as base64 with padding.
std::string sign_with_test_key(std::string_view message);

// The claims, signed over canonical_claims_json (which has golden tests of its own), as a
// published document would come: keys in another order, blanks around it, Boost.JSON's writer.
std::string signed_manifest_document(const ota::ManifestClaims& claims);

struct BundleEntry {
    enum class Kind { kFile, kDirectory, kSymlink, kHardlink, kFifo };
    std::string name;
    std::string content = {};  // a file's bytes; a link's target
    Kind kind = Kind::kFile;
    unsigned mode = 0644;
};

// An xz-compressed tar archive of the entries, in order, at the given xz preset.
std::string make_bundle(const std::vector<BundleEntry>& entries, int xz_preset = 1);

// The same tar archive uncompressed, as a bundle whose publisher skipped the compression.
std::string make_tar(const std::vector<BundleEntry>& entries);

// The bytes xz-compressed, for archives written by hand (such as an entry without a name).
std::string xz_compress(std::string_view bytes);

// SHA-256 as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace brix::test
