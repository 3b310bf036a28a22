#include "app_log/log_entry.hpp"

#include "text/utf8.hpp"

namespace brix::app_log {
namespace {

bool is_control(char c, bool keep_tab_and_line_feed) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep_tab_and_line_feed && (c == '\t' || c == '\n')) return false;
    return byte < 0x20 || byte == 0x7F;
}

// Works byte by byte: in valid UTF-8 every byte below 0x80 is a whole character, so this never
// touches part of a multi-byte character.
std::string without_controls(std::string_view valid_utf8, bool keep_tab_and_line_feed) {
    std::string out;
    out.reserve(valid_utf8.size());
    for (char c : valid_utf8) {
        if (!is_control(c, keep_tab_and_line_feed)) out.push_back(c);
    }
    return out;
}

std::string clean_tag(std::string_view raw) {
    std::string tag = without_controls(text::to_valid_utf8(raw), false);
    tag.resize(text::truncate_on_char_boundary(tag, kMaxTagBytes).size());
    return tag;
}

std::string clean_message(std::string_view raw) {
    std::string message = without_controls(text::to_valid_utf8(raw), true);
    if (message.size() > kMaxMessageBytes) {
        message.resize(text::truncate_on_char_boundary(message, kMaxMessageBytes).size());
        message += text::kTruncatedMarker;
    }
    return message;
}

}  // namespace

LogEntry LogEntry::sanitized(std::string_view level, std::string_view source, std::string_view message) {
    return LogEntry{clean_tag(level), clean_tag(source), clean_message(message)};
}

}  // namespace brix::app_log
