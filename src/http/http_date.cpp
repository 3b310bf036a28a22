/*
 * Converts between a time and HTTP date text, using one format and UTC both ways.
 */
#include "http/http_date.hpp"

#include "text/strings.hpp"

namespace brix::http {

namespace {

constexpr const char* kFormat = "%a, %d %b %Y %H:%M:%S GMT";

}  // namespace

std::string http_date(std::time_t when) {
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char text[64];
    const auto size = std::strftime(text, sizeof text, kFormat, &tm);
    return {text, size};
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
    std::tm tm{};
    const std::string copy(text::trim_ascii(text));
    const char* end = ::strptime(copy.c_str(), kFormat, &tm);
    // strptime returns where it stopped, so "GMT+1" leaves "+1" unread and is refused like a
    // mismatch.
    if (end == nullptr || *end != '\0') return std::nullopt;
    return ::timegm(&tm);
}

}  // namespace brix::http
