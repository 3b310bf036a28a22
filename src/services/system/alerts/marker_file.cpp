/*
 * Turns a marker file into an optional alert reason: presence and text are judged apart, so a file
 * whose text is unusable still counts as present.
 */
#include "services/system/alerts/marker_file.hpp"

#include <system_error>

#include "platform/text_file.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {

std::optional<std::string> marker_text(std::string_view content) {
    const auto trimmed = text::trim(content);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.size() <= kMarkerTextLimit) return std::string(trimmed);
    // The ellipsis comes on top of the limit: 300 ASCII bytes become the first 240 plus "…".
    return std::string(text::truncate_on_char_boundary(trimmed, kMarkerTextLimit)) + "\u2026";
}

std::optional<MarkerFile> read_marker(const std::filesystem::path& path) {
    std::error_code ec;
    if (const auto status = std::filesystem::status(path, ec); ec || !std::filesystem::exists(status)) {
        return std::nullopt;
    }
    const auto content = read_text_prefix(path, kMarkerReadLimit);
    return MarkerFile{content ? marker_text(*content) : std::nullopt};
}

}  // namespace brix::system
