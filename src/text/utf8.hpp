// UTF-8 checks and repairs for text that comes from outside the process
// (environment, helper output, request bodies, device files).
#pragma once

#include <string>
#include <string_view>

namespace brix::text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart, so the result is always valid UTF-8.
std::string to_valid_utf8(std::string_view bytes);

// The longest prefix of at most max_bytes that does not split a character of valid UTF-8 text.
std::string_view truncate_on_char_boundary(std::string_view text, std::size_t max_bytes);
// What follows a text cut short where a reader sees it (log lines, helper output).
inline constexpr std::string_view kTruncatedMarker = "\u2026[truncated]";

// The first `chars` characters (code points) of valid UTF-8 text; all of it when shorter.
std::string_view first_characters(std::string_view text, std::size_t chars);

}  // namespace brix::text
