#include "text/sanitize_for_log.hpp"

#include "text/utf8.hpp"

namespace brix::text {

std::string sanitize_for_log(std::string_view text) {
    const std::string valid = text::to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += '?';
        } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
            out += '?';
            ++i;
        } else {
            out += valid[i];
        }
    }
    return out;
}

}  // namespace brix::text
