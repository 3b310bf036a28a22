// How a session reaches the client: the zub_session cookie, and whether a login answers a
// browser (cookie mode: the token stays out of the body, out of reach of page scripts) or a
// program (bearer mode: the token is in the body). Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brix::auth {

inline constexpr std::string_view kSessionCookieName = "zub_session";

// The Set-Cookie value carrying the token. No Secure attribute: the device is usually reached
// over plain HTTP on a local link, where a Secure cookie would never come back.
std::string session_cookie(std::string_view token);
// The Set-Cookie value that makes the browser drop the session cookie: empty, Max-Age=0.
std::string session_removal_cookie();

enum class SessionMode { kCookie, kBearer };

// The request headers the mode depends on, as the HTTP layer found them.
struct SessionModeHeaders {
    std::optional<std::string_view> session_mode;  // first X-Zub-Session-Mode value
    bool has_sec_fetch_site = false;
    bool has_sec_fetch_mode = false;
    bool has_origin = false;
};

// An explicit "cookie" or "bearer" (any case, blanks around it) wins; otherwise a browser gets
// cookie mode and everything else bearer mode. A browser is told by its Sec-Fetch-* headers, or,
// where it sends none (Chromium omits them towards plain-HTTP origins other than localhost, as
// the device is usually reached), by its Origin header, which programs do not send.
SessionMode session_mode(const SessionModeHeaders& headers);

}  // namespace brix::auth
