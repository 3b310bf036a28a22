/*
 * Saves a variable's old value before each change and puts the values back on destruction.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>
#include <ranges>

namespace brix::test {

void ScopedEnv::remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // Copied, because a later setenv may overwrite what getenv points to; nullopt marks a variable
    // that was unset, not empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
}

ScopedEnv::~ScopedEnv() {
    // Newest first: A=1 set to 2 and then 3 saved 1 and 2, so the restore ends at 1.
    for (const auto& [name, value] : std::views::reverse(saved_)) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

}  // namespace brix::test
