// Reading a text a C library hands back. Several may hand back null where a message is expected
// (libarchive's error string after a fatal header error, dlerror() with nothing pending), and
// a null pointer reaching std::string, std::string_view or fmt is undefined or throws.
#pragma once

#include <string_view>

namespace brix::text {

inline constexpr std::string_view kNoLibraryText = "(no error text)";

// The text, or kNoLibraryText for null.
std::string_view c_text(const char* text);

}  // namespace brix::text
