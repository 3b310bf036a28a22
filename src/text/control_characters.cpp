/*
 * Repairs the text, then walks it one character at a time and copies those that are not controls.
 */
#include "text/control_characters.hpp"

#include "text/utf8.hpp"

namespace brix::text {
namespace {

// Holds only for the first byte of a well-formed character; the repair before the loop ensures
// that, and that valid[i + 1] exists for a two-byte lead.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

}  // namespace

std::string remove_control_characters(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const auto length = sequence_length(lead);
        // The only controls beyond ASCII are U+0080..U+009F, written C2 80..C2 9F.
        const bool control = length == 1 ? is_control_code_point(lead)
                                         : lead == 0xC2 && static_cast<unsigned char>(valid[i + 1]) <= 0x9F;
        if (!control) out.append(valid, i, length);
        i += length;
    }
    return out;
}

}  // namespace brix::text
