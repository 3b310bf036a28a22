/*
 * Replaces null with a fixed text; otherwise the view borrows the caller's buffer.
 */
#include "text/c_text.hpp"

namespace brix::text {

std::string_view c_text(const char* text) {
    return text == nullptr ? kNoLibraryText : std::string_view(text);
}

}  // namespace brix::text
