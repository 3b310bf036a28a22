// Reading start-up settings from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brix::config {

// The variable's value with Unicode white space trimmed at both ends; nothing when it is unset,
// not valid UTF-8, or blank.
std::optional<std::string> env_nonempty(std::string_view name);

// The variable's raw value when it is set and valid UTF-8 (untrimmed, possibly empty).
std::optional<std::string> env_utf8(std::string_view name);

// Whether the variable is set to 1, on, yes or true (trimmed, any ASCII case).
bool env_flag(std::string_view name);

// The variable's list, parsed once per process by T::parse (T{} when unset), for the settings
// that the request path consults on every request.
template <class T>
const T& parsed_env_once(std::string_view name) {
    static const T parsed = [name] {
        auto value = env_utf8(name);
        return value ? T::parse(*value) : T{};
    }();
    return parsed;
}

// Removes the variables that carry secrets (session secret, initial administrator password) once
// start-up has read them, so no helper program inherits them.
void remove_secret_variables();

}  // namespace brix::config
