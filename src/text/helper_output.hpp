// A helper program's output as an answer returns it: bounded, and valid text whatever the
// helper wrote.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brix::text {

inline constexpr std::size_t kMaxHelperOutputBytes = 16384;
// A failed helper's reason, kept short: it goes into one log line.
inline constexpr std::size_t kMaxHelperErrorBytes = 200;

// The bytes as UTF-8 (invalid sequences replaced); past kMaxHelperOutputBytes cut on a character
// boundary and followed by a line feed and "…[truncated]".
std::string helper_output_for_answer(std::string_view bytes);

// A failed helper's standard error as its failure text: UTF-8 (invalid sequences replaced),
// trimmed, and at most kMaxHelperErrorBytes, cut on a character boundary.
std::string helper_error_text(std::string_view stderr_bytes);

}  // namespace brix::text
