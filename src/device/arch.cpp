/*
 * Takes the architecture text from the environment or else from a file, and gives both sources the
 * same trimming and lower-casing so that callers can compare the result directly.
 */
#include "device/arch.hpp"

#include "config/env.hpp"
#include "platform/text_file.hpp"
#include "text/strings.hpp"

namespace brix::device {
namespace {

std::optional<std::string> normalized(std::string_view raw) {
    const auto trimmed = text::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    return text::ascii_lower(trimmed);
}

}  // namespace

std::optional<std::string> platform_arch(const Paths& paths) {
    if (auto env = config::env_utf8("ZUB_ARCH")) {
        // A variable that is set but blank normalizes to nothing, so control falls through to the
        // file.
        if (auto arch = normalized(*env)) return arch;
    }
    const auto content = read_text_file(paths.at("/etc/zub/arch"));
    if (!content) return std::nullopt;
    return normalized(*content);
}

bool arch_supports_csi(std::string_view arch) {
    const auto lowered = text::ascii_lower(text::trim(arch));
    return lowered != "amd64" && lowered != "x86_64";
}

}  // namespace brix::device
