/*
 * Encodes text byte by byte for a URL and for a quoted curl configuration value.
 */
#include "services/network/ddns_text.hpp"

#include <fmt/format.h>

#include "text/control_characters.hpp"

namespace brix::ddns {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            // The cast keeps a byte above 0x7F from being formatted as a negative number where
            // char is signed: 0xE9 becomes "%E9".
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string escape_curl_config(std::string_view text) {
    std::string out;
    for (const char c : text::remove_control_characters(text)) {
        // Without the backslash a quote would end the value early: a"b becomes a\"b.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace brix::ddns
