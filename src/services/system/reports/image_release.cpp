/*
 * Reads two small text files and trims them, each with its own fallback.
 */
#include "services/system/reports/image_release.hpp"

#include <optional>

#include "platform/text_file.hpp"
#include "text/strings.hpp"

namespace brix::system {
namespace {

// Keeps an unreadable file (no value) apart from a blank one (empty text), so value_or replaces
// only the first.
std::optional<std::string> trimmed_release_file(const std::filesystem::path& path) {
    const auto content = read_text_file(path);
    if (!content) return std::nullopt;
    return std::string(text::trim(*content));
}

}  // namespace

std::string image_build(const Paths& paths) {
    return trimmed_release_file(paths.at("/etc/zub/version")).value_or("");
}

std::string image_variant(const Paths& paths) {
    return trimmed_release_file(paths.at("/etc/zub/variant")).value_or("standard");
}

}  // namespace brix::system
