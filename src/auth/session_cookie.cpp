/*
 * Writes the session's Set-Cookie values and picks cookie or bearer mode from request headers, the
 * explicit mode header first, then the origin, then the Sec-Fetch-* headers.
 */
#include "auth/session_cookie.hpp"

#include <algorithm>

#include "auth/session_token.hpp"
#include "text/strings.hpp"

namespace brix::auth {
namespace {

bool is_visible_ascii_or_blank(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Setting and removing share the name and Path, since a browser replaces a cookie only when these
// match.
std::string cookie_with_max_age(std::string_view value, std::uint64_t max_age_secs) {
    std::string cookie(kSessionCookieName);
    cookie += '=';
    cookie += value;
    cookie += "; HttpOnly; SameSite=Strict; Path=/; Max-Age=";
    cookie += std::to_string(max_age_secs);
    return cookie;
}

}  // namespace

std::string session_cookie(std::string_view token) {
    return cookie_with_max_age(token, kSessionLifetimeSecs);
}

std::string session_removal_cookie() {
    return cookie_with_max_age("", 0);
}

SessionMode session_mode(const SessionModeHeaders& headers) {
    // A value with other bytes, or an unknown word, is no error: the choice falls through to the
    // origin.
    if (headers.session_mode && is_visible_ascii_or_blank(*headers.session_mode)) {
        const auto wanted = text::ascii_lower(text::trim_ascii(*headers.session_mode));
        if (wanted == "cookie") return SessionMode::kCookie;
        if (wanted == "bearer") return SessionMode::kBearer;
    }
    if (headers.origin == RequestOrigin::kOwn) return SessionMode::kCookie;
    // Tested before Sec-Fetch-*, which browsers send for foreign pages too; the other order would
    // give those cookie mode.
    if (headers.origin == RequestOrigin::kOther) return SessionMode::kBearer;
    if (headers.has_sec_fetch_site || headers.has_sec_fetch_mode) return SessionMode::kCookie;
    return SessionMode::kBearer;
}

}  // namespace brix::auth
