// ssh-keygen, found on the search path and run without privileges, to fingerprint one listed
// key. Stateless; any thread (blocking).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brix::system {

inline constexpr std::chrono::seconds kSshKeygenTimeLimit{10};

// The fingerprint `ssh-keygen -lf -` prints for the key line (given on its standard input with
// a line feed); nothing when it cannot run, refuses the line, runs past its limit or prints
// fewer than two words.
std::optional<std::string> key_fingerprint(std::string_view key_line);

}  // namespace brix::system
