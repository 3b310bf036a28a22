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

// Where the request's Origin header says it comes from.
enum class RequestOrigin {
    kNone,   // no Origin: a program, or a browser's request that names none
    kOwn,    // the server's own origin, "http://" and the Host header
    kOther,  // any other page, even one the cross-origin layer lets read answers
};

// The request headers the mode depends on, as the HTTP layer found them.
struct SessionModeHeaders {
    std::optional<std::string_view> session_mode;  // first X-Zub-Session-Mode value
    bool has_sec_fetch_site = false;
    bool has_sec_fetch_mode = false;
    RequestOrigin origin = RequestOrigin::kNone;
};

// An explicit "cookie" or "bearer" (any case, blanks around it) wins; otherwise the server's own
// pages get cookie mode and everything else bearer mode. A page of another origin keeps bearer
// mode: the cookie is of no use to it, as its credentialed requests are refused at preflight and
// the gate refuses its cookie on anything but a read. Without an Origin, a browser is told by its
// Sec-Fetch-* headers (Chromium sends none towards plain-HTTP origins other than localhost, as
// the device is usually reached, but it always names the Origin of a sign-in's POST).
SessionMode session_mode(const SessionModeHeaders& headers);

}  // namespace brix::auth
