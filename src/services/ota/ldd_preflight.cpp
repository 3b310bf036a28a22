/*
 * Asks ldd which shared libraries of a new binary cannot be resolved, and joins their names into
 * one error text that stops the install before the apply step.
 */
#include "services/ota/ldd_preflight.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "process/run_with_timeout.hpp"
#include "services/ota/ota_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::ota {

std::vector<std::string> ldd_missing_libraries(std::string_view ldd_output) {
    std::vector<std::string> names;
    for (const auto line : text::trimmed_lines(ldd_output)) {
        // A line such as "libfoo.so.1 => not found" gives the name "libfoo.so.1", its first word.
        // Lines for resolved libraries lack the marker and are skipped.
        if (line.find("=> not found") == std::string_view::npos) continue;
        const auto words = text::split_white_space(line);
        if (!words.empty()) names.emplace_back(words.front());
    }
    return names;
}

std::expected<void, std::string> ldd_preflight(const std::filesystem::path& binary, std::chrono::milliseconds limit) {
    const auto ran = services::run_with_timeout(
        services::Command{.program = "ldd", .args = {binary.string()}, .env = std::nullopt}, limit);
    if (!ran) {
        ota_log()->warn("ota: ldd unavailable for preflight check ({}): proceeding without library verification",
                        ran.error().message);
        return {};
    }
    // Only standard output is searched. The bytes are made valid UTF-8 first because the names end
    // up in an error text.
    const auto missing = ldd_missing_libraries(text::to_valid_utf8(ran->stdout_bytes));
    if (missing.empty()) return {};
    return std::unexpected(
        fmt::format("new binary links against missing system libraries: {}", fmt::join(missing, ", ")));
}

}  // namespace brix::ota
