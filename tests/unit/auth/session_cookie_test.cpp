#include "auth/session_cookie.hpp"

#include <gtest/gtest.h>

namespace brix::auth {
namespace {

TEST(SessionCookie, CarriesTheTokenWithFixedAttributes) {
    EXPECT_EQ(session_cookie("a.b.c"), "zub_session=a.b.c; HttpOnly; SameSite=Strict; Path=/; Max-Age=86400");
    EXPECT_EQ(session_removal_cookie(), "zub_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

TEST(SessionMode, FirstMatchingRuleDecides) {
    struct Case {
        std::optional<std::string_view> header;
        bool fetch_site;
        bool fetch_mode;
        bool origin;
        SessionMode expected;
    };
    const Case cases[] = {
        {std::nullopt, false, false, false, SessionMode::kBearer},
        {std::nullopt, true, false, false, SessionMode::kCookie},
        {std::nullopt, false, true, false, SessionMode::kCookie},
        {std::nullopt, false, false, true, SessionMode::kCookie},
        {"Bearer", true, true, true, SessionMode::kBearer},
        {" \tcookie  ", false, false, false, SessionMode::kCookie},
        {"COOKIE", false, false, false, SessionMode::kCookie},
        {"both", false, false, false, SessionMode::kBearer},
        {"both", true, false, false, SessionMode::kCookie},
        {"both", false, false, true, SessionMode::kCookie},
        {"", false, true, false, SessionMode::kCookie},
        // Bytes outside visible ASCII make the header count as absent.
        {"bearer\x01", true, false, false, SessionMode::kCookie},
        {"bearer\x01", false, false, true, SessionMode::kCookie},
        {"bearer\xC3\xA9", false, false, false, SessionMode::kBearer},
        {"cookie\xC2\xA0", false, false, false, SessionMode::kBearer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_mode({.session_mode = c.header,
                                .has_sec_fetch_site = c.fetch_site,
                                .has_sec_fetch_mode = c.fetch_mode,
                                .has_origin = c.origin}),
                  c.expected)
            << testing::PrintToString(std::string(c.header.value_or("<none>"))) << " origin=" << c.origin;
    }
}

}  // namespace
}  // namespace brix::auth
