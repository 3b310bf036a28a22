/*
 * Decides whether a manifest's update is installed, passed over or refused with a reason. The
 * checks run in sequence and the first that settles the matter returns.
 */
#include "services/ota/acceptance.hpp"

#include <fmt/format.h>

#include "services/ota/version.hpp"

namespace brix::ota {

std::expected<Acceptance, std::string> accept_manifest(const ManifestClaims& claims, std::string_view device_variant,
                                                       std::string_view current_version) {
    if (claims.variant != device_variant)
        return std::unexpected(
            fmt::format("manifest variant {} does not match device variant {}", claims.variant, device_variant));
    if (claims.version.empty() || claims.bundle_url.empty() || claims.bundle_sha256.empty())
        return std::unexpected("manifest missing required fields (version/bundle_url/bundle_sha256)");
    const auto offered = parse_version(claims.version);
    if (!offered) return std::unexpected(offered.error());
    // With no current version there is nothing to compare, so min_from is not looked at either.
    if (current_version.empty()) return Acceptance::kInstall;
    const auto current = parse_version(current_version);
    if (!current) return std::unexpected(current.error());
    // An equal version gives 0 and counts as not newer, so the installed version is not installed
    // again.
    if (compare_versions(*offered, *current) <= 0) return Acceptance::kNotNewer;
    if (!claims.min_from.empty()) {
        const auto floor = parse_version(claims.min_from);
        if (!floor) return std::unexpected(floor.error());
        // Compares the device's version, not the offered one; a device exactly at min_from gives 0
        // and passes.
        if (compare_versions(*current, *floor) < 0)
            return std::unexpected(
                fmt::format("device version {} is below manifest min_from {} — need an intermediate update",
                            current_version, claims.min_from));
    }
    return Acceptance::kInstall;
}

}  // namespace brix::ota
