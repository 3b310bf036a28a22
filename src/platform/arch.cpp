/*
 * Takes the architecture name from the environment, else from a file, trimmed and lower-cased, and
 * decides from such a name whether CSI can be used.
 */
#include "platform/arch.hpp"

#include <fstream>
#include <sstream>

#include "config/env.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix {
namespace {

std::optional<std::string> normalized(std::string_view raw) {
    const auto trimmed = text::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    return text::ascii_lower(trimmed);
}

}  // namespace

std::optional<std::string> platform_arch(const Paths& paths) {
    if (auto env = config::env_utf8("ZUB_ARCH")) {
        // A variable that holds only whitespace counts as unset, so the file still gets its turn.
        if (auto arch = normalized(*env)) return arch;
    }
    std::ifstream file(paths.at("/etc/zub/arch"), std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad() || !text::is_valid_utf8(content.view())) return std::nullopt;
    return normalized(content.view());
}

bool arch_supports_csi(std::string_view arch) {
    const auto lowered = text::ascii_lower(text::trim(arch));
    // Every name but these two passes, an empty one included.
    return lowered != "amd64" && lowered != "x86_64";
}

}  // namespace brix
