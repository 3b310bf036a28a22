// The bundle's SHA-256 against the digest a manifest publishes. Bundles are large, so the digest
// is taken while the bytes stream past (download) or block by block (a staged file).
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brix::ota {

using Sha256 = std::array<unsigned char, 32>;

// Success when the computed digest equals the 64-hex-digit text (either case), else
// "manifest bundle_sha256 is not 64 hex chars (got N chars)" or the mismatch with both digests.
std::expected<void, std::string> verify_bundle_sha256(const Sha256& actual, std::string_view expected_hex);

// The same for a file, read in blocks: "read {path}: {error}" when it cannot be read.
std::expected<void, std::string> verify_bundle_file_sha256(const std::filesystem::path& file,
                                                           std::string_view expected_hex);

}  // namespace brix::ota
