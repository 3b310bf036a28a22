#include "text/redact_url_password.hpp"

namespace brix::text {
namespace {

bool ends_authority(char c) {
    switch (c) {
        case '#':
        case '/':
        case '?':
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string redact_url_password(std::string_view text) {
    constexpr std::string_view kSeparator = "://";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto found = text.find(kSeparator); found != std::string_view::npos; found = text.find(kSeparator, at)) {
        const auto start = found + kSeparator.size();
        auto end = start;
        while (end < text.size() && !ends_authority(text[end])) ++end;
        out.append(text.substr(at, start - at));
        const auto authority = text.substr(start, end - start);
        // The host follows the last '@': a password written unescaped may hold one itself.
        const auto user_end = authority.rfind('@');
        const auto colon = authority.substr(0, user_end).find(':');
        if (user_end != std::string_view::npos && colon != std::string_view::npos) {
            out.append(authority.substr(0, colon));
            out.append(":***");
            out.append(authority.substr(user_end));
        } else {
            out.append(authority);
        }
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace brix::text
