// Hexadecimal text of byte strings.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brix::text {

// Two lowercase digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

// Nothing on an odd length or a character outside 0-9, a-f, A-F.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace brix::text
