/*
 * Reads environment variables as checked UTF-8 and removes those that hold secrets. The other
 * readers build on env_utf8, so a value that is not valid UTF-8 counts as unset for them too.
 */
#include "config/env.hpp"

#include <cstdlib>

#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::config {

std::optional<std::string> env_utf8(std::string_view name) {
    // Copied into a string because a view need not end in the zero that getenv requires.
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr || !text::is_valid_utf8(raw)) return std::nullopt;
    return std::string(raw);
}

std::optional<std::string> env_nonempty(std::string_view name) {
    auto value = env_utf8(name);
    if (!value) return std::nullopt;
    auto trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

bool env_flag(std::string_view name) {
    const auto value = env_utf8(name);
    if (!value) return false;
    const auto word = text::ascii_lower(text::trim(*value));
    return word == "1" || word == "on" || word == "yes" || word == "true";
}

void remove_secret_variables() {
    // unsetenv must not run while another thread reads the environment.
    for (const char* name : {"ZUB_JWT_SECRET", "BRIX_JWT_SECRET", "ZUB_INITIAL_ADMIN_PASSWORD"}) ::unsetenv(name);
}

}  // namespace brix::config
