#include "services/ota/verify_staging.hpp"

namespace brix::ota {

// This build carries no update verifier yet, so nothing it is shown can be trusted: every
// staged update is refused rather than passed.
std::expected<void, std::string> verify_staging(const std::filesystem::path& staging_dir) {
    return std::unexpected("staged update check is not available in this build: " + staging_dir.string() +
                           " was not verified");
}

}  // namespace brix::ota
