// Making client-supplied text safe to put into a log line.
#pragma once

#include <string>
#include <string_view>

namespace brix::text {

// The text with every control character (C0, DEL, C1; tab and line breaks included) replaced by
// "?", so a client cannot forge or split log lines. Everything else is kept, and the result has
// as many characters as the input. Ill-formed UTF-8 is first repaired (U+FFFD).
std::string sanitize_for_log(std::string_view text);

}  // namespace brix::text
