// Standard base64 (RFC 4648 alphabet, "=" padding), decoded strictly: one byte string has one
// accepted text, so a signature cannot be smuggled in several spellings.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brix::text {

// The bytes, or why the text is not canonical base64: whitespace, a character outside the
// alphabet, padding other than what the length needs, or stray bits in the last character.
std::expected<std::string, std::string> base64_decode_strict(std::string_view text);

}  // namespace brix::text
