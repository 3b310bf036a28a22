/*
 * Pins the exact text of the session cookie and of the one that removes it, and the rules that
 * choose whether a client gets its session as a cookie or as a bearer token. The choice depends on
 * an optional header, the presence of two Sec-Fetch headers and the request's origin.
 */
#include "auth/session_cookie.hpp"

#include <gtest/gtest.h>

namespace brix::auth {
namespace {

TEST(SessionCookie, CarriesTheTokenWithFixedAttributes) {
    // 86400 seconds is one day. Removal repeats the name and path, which a browser needs to match
    // the stored cookie, and Max-Age=0 drops it.
    EXPECT_EQ(session_cookie("a.b.c"), "zub_session=a.b.c; HttpOnly; SameSite=Strict; Path=/; Max-Age=86400");
    EXPECT_EQ(session_removal_cookie(), "zub_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

TEST(SessionMode, FirstMatchingRuleDecides) {
    struct Case {
        std::optional<std::string_view> header;
        bool fetch_site;
        bool fetch_mode;
        RequestOrigin origin;
        SessionMode expected;
    };
    constexpr auto kNone = RequestOrigin::kNone;
    constexpr auto kOwn = RequestOrigin::kOwn;
    constexpr auto kOther = RequestOrigin::kOther;
    // A header of bearer or cookie, in any letter case and with outer blanks ignored, decides at
    // once. Anything else counts as no header: then a foreign origin means bearer, an own origin
    // or either Sec-Fetch header means cookie, and bearer is what remains. So "both" with
    // Sec-Fetch-Site gives a cookie, but bearer once the origin is foreign.
    const Case cases[] = {
        {std::nullopt, false, false, kNone, SessionMode::kBearer},
        {std::nullopt, true, false, kNone, SessionMode::kCookie},
        {std::nullopt, false, true, kNone, SessionMode::kCookie},
        {std::nullopt, false, false, kOwn, SessionMode::kCookie},
        // Another page could never use the cookie: it keeps the token, whatever Sec-Fetch-* says.
        {std::nullopt, false, false, kOther, SessionMode::kBearer},
        {std::nullopt, true, true, kOther, SessionMode::kBearer},
        {"Bearer", true, true, kOwn, SessionMode::kBearer},
        {"cookie", false, false, kOther, SessionMode::kCookie},
        {" \tcookie  ", false, false, kNone, SessionMode::kCookie},
        {"COOKIE", false, false, kNone, SessionMode::kCookie},
        {"both", false, false, kNone, SessionMode::kBearer},
        {"both", true, false, kNone, SessionMode::kCookie},
        {"both", false, false, kOwn, SessionMode::kCookie},
        {"both", true, false, kOther, SessionMode::kBearer},
        {"", false, true, kNone, SessionMode::kCookie},
        // Bytes outside visible ASCII make the header count as absent.
        {"bearer\x01", true, false, kNone, SessionMode::kCookie},
        {"bearer\x01", false, false, kOwn, SessionMode::kCookie},
        {"bearer\xC3\xA9", false, false, kNone, SessionMode::kBearer},
        {"cookie\xC2\xA0", false, false, kNone, SessionMode::kBearer},
    };
    for (const auto& c : cases) {
        // The header goes in as a view, so the printed copy shows bytes outside ASCII escaped.
        EXPECT_EQ(session_mode({.session_mode = c.header,
                                .has_sec_fetch_site = c.fetch_site,
                                .has_sec_fetch_mode = c.fetch_mode,
                                .origin = c.origin}),
                  c.expected)
            << testing::PrintToString(std::string(c.header.value_or("<none>")))
            << " origin=" << static_cast<int>(c.origin);
    }
}

}  // namespace
}  // namespace brix::auth
