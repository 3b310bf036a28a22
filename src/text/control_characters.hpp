// Removing control characters from text that goes into a log line or a one-line setting.
#pragma once

#include <string>
#include <string_view>

namespace brix::text {

// Whether the code point is a C0 control, DEL or a C1 control (U+0000..U+001F, U+007F..U+009F).
constexpr bool is_control_code_point(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The text (ill-formed UTF-8 repaired first) without its control characters, tab and line
// breaks included. Works on whole characters: a C1 control is two bytes in UTF-8.
std::string remove_control_characters(std::string_view text);

}  // namespace brix::text
