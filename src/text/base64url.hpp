// Base64url (the URL- and filename-safe alphabet) without "=" padding, as tokens carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brix::text {

std::string base64url_encode(std::string_view bytes);

// Nothing unless the text is exactly what base64url_encode would write for some bytes: padding,
// characters outside the alphabet, an impossible length and stray bits in the last character are
// all refused, so one byte string has one accepted text.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace brix::text
