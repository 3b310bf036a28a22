/*
 * Maps absolute device paths under an optional prefix.
 */
#include "platform/paths.hpp"

#include "config/env.hpp"

namespace brix {

Paths Paths::from_env() {
    return Paths(config::env_nonempty("ZUB_SYSROOT").value_or(""));
}

std::filesystem::path Paths::at(std::string_view absolute) const {
    if (sysroot_.empty()) return std::filesystem::path(absolute);
    while (absolute.starts_with('/')) absolute.remove_prefix(1);
    // Joining an absolute path would discard sysroot_, hence the stripped slashes.
    return sysroot_ / absolute;
}

}  // namespace brix
