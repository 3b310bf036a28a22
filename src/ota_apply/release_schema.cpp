/*
 * Writes and reads the one number in a release's `schema` file. Reading is lenient: whatever does
 * not parse gives nothing, and the caller chooses a fallback.
 */
#include "ota_apply/release_schema.hpp"

#include <fmt/format.h>

#include "platform/file_write.hpp"
#include "platform/text_file.hpp"
#include "text/strings.hpp"

namespace brix::ota_apply {

std::expected<void, std::string> record_release_schema(const std::filesystem::path& release, int schema) {
    const auto file = release / "schema";
    const auto written =
        platform::write_file(file, fmt::format("{}\n", schema), {.mode = 0644, .replace_through = ".schema.new"});
    if (!written) return std::unexpected(fmt::format("write {}: {}", file.string(), written.error().error.message()));
    return {};
}

std::optional<int> release_schema(const std::filesystem::path& release) {
    const auto number = text::parse_unsigned(text::trim(read_text_prefix(release / "schema", 32).value_or("")));
    // The bound keeps the cast to int in range; "12\n" is trimmed and gives 12, while 1000001
    // gives nothing.
    if (!number || *number > 1'000'000) return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace brix::ota_apply
