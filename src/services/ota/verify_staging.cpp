/*
 * Checks a staged update as a chain in which each step needs the one before. The manifest is read
 * with a size bound, parsed as an envelope and its signature verified; only the claims this yields
 * are compared with the directory's name and the bundle's SHA-256. The first failure ends the
 * chain and its text is the answer.
 */
#include "services/ota/verify_staging.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "error/errno_text.hpp"
#include "services/ota/bundle_digest.hpp"
#include "services/ota/manifest.hpp"
#include "services/ota/manifest_signature.hpp"
#include "text/utf8.hpp"

namespace brix::ota {
namespace {

// A staged manifest.json is a few hundred bytes; anything past this is not one.

std::expected<std::string, std::string> read_manifest(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("read {}: {}", file.string(), errno_text()));
    // One byte more than allowed is asked for: a file of exactly the limit passes, and a longer
    // one is noticed without reading it whole.
    std::string bytes(kMaxManifestBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A shorter file sets eofbit and failbit, which is normal here; badbit alone means the read
    // failed.
    if (in.bad()) return std::unexpected(fmt::format("read {}: {}", file.string(), errno_text()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxManifestBytes)
        return std::unexpected(fmt::format("read {}: larger than {} bytes", file.string(), kMaxManifestBytes));
    return bytes;
}

// The directory's own name, ignoring trailing "/" and "/." as the shell would.
std::optional<std::string> version_directory_name(std::string path) {
    for (;;) {
        // "/s/v/./" becomes "/s/v/." and then "/s/v". The size test leaves "/" alone, which then
        // gives an empty name and is refused.
        if (path.size() > 1 && path.ends_with('/')) {
            path.pop_back();
        } else if (path.ends_with("/.")) {
            path.resize(path.size() - 2);
        } else {
            break;
        }
    }
    const auto slash = path.rfind('/');
    auto name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

std::expected<void, std::string> verify_staging(const std::filesystem::path& staging_dir) {
    auto document = read_manifest(staging_dir / "manifest.json");
    if (!document) return std::unexpected(document.error());
    const auto envelope = parse_envelope(*document);
    if (!envelope) return std::unexpected("manifest parse: " + envelope.error());
    const auto claims = verify_manifest_signature(*envelope);
    if (!claims) return std::unexpected(claims.error());
    const auto name = version_directory_name(staging_dir.string());
    if (!name) return std::unexpected(fmt::format("staging path {} has no version directory", staging_dir.string()));
    // Compared as exact text, so a properly signed manifest lying in another version's directory
    // is refused.
    if (*name != claims->version)
        return std::unexpected(
            fmt::format("staging version {} does not match signed manifest version {}", *name, claims->version));
    return verify_bundle_file_sha256(staging_dir / "bundle.tar.xz", claims->bundle_sha256);
}

}  // namespace brix::ota
