/*
 * Both functions repair the bytes before they cut, since a replacement can change the length and
 * the limit applies to the repaired text.
 */
#include "text/helper_output.hpp"

#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::text {

std::string helper_output_for_answer(std::string_view bytes) {
    const auto text = text::to_valid_utf8(bytes);
    if (text.size() <= kMaxHelperOutputBytes) return text;
    auto cut = std::string(text::truncate_on_char_boundary(text, kMaxHelperOutputBytes));
    // The line feed and the marker come on top of the limit.
    cut += '\n';
    cut += kTruncatedMarker;
    return cut;
}

std::string helper_error_text(std::string_view stderr_bytes) {
    const auto text = text::to_valid_utf8(stderr_bytes);
    // Trimmed first, so leading blanks use up none of the limit.
    return std::string(text::truncate_on_char_boundary(text::trim(text), kMaxHelperErrorBytes));
}

}  // namespace brix::text
