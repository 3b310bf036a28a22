/*
 * Checks where a request's credentials are read from: the Authorization header, the session cookie
 * and the stream_token query parameter, plus whether its TCP peer lies in a trusted network. The
 * readers return the text as it was sent, without trimming or decoding. An absent credential is
 * nullopt, while an empty bearer token or cookie is an empty string, and the tables keep these two
 * apart.
 */
#include "middleware/credentials.hpp"

#include <gtest/gtest.h>

namespace brix::middleware {
namespace {

http::Request request_with(std::vector<std::pair<std::string, std::string>> headers, std::string query = {}) {
    http::Request request;
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    request.query = std::move(query);
    return request;
}

TEST(BearerToken, TakesTheRestOfTheFirstAuthorizationValue) {
    struct Case {
        std::vector<std::string> values;
        std::optional<std::string_view> token;
    };
    // The prefix is "Bearer" with exactly one space, case included, so a second space already
    // belongs to the token. A tab is allowed in the token; the byte 0x7f and bytes beyond ASCII
    // refuse it.
    const Case cases[] = {
        {{"Bearer abc.def"}, "abc.def"},
        {{"Bearer "}, ""},
        {{"Bearer  two spaces "}, " two spaces "},
        {{"Bearer a\tb"}, "a\tb"},
        {{"bearer abc"}, std::nullopt},
        {{"Bearerabc"}, std::nullopt},
        {{"Basic abc", "Bearer abc"}, std::nullopt},  // only the first value counts
        {{"Bearer caf\xc3\xa9"}, std::nullopt},
        {{"Bearer a\x7f"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        http::Headers headers;
        for (const auto& value : c.values) headers.add("authorization", value);
        EXPECT_EQ(bearer_token(headers), c.token) << (c.values.empty() ? "" : c.values.front());
    }
}

TEST(SessionCookie, FindsTheCookieAcrossCookieFields) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string_view> value;
    };
    // The cookie name must match whole, so neither a longer name ending in zub_session nor one
    // beginning with it counts. The first match wins, also across several Cookie fields.
    const Case cases[] = {
        {{{"Cookie", "zub_session=tok"}}, "tok"},
        {{{"Cookie", "a=1; zub_session=tok; b=2"}}, "tok"},
        {{{"Cookie", "a=1"}, {"cookie", "zub_session=second"}}, "second"},
        {{{"Cookie", "zub_session=first; zub_session=second"}}, "first"},
        {{{"Cookie", "zub_session="}}, ""},
        {{{"Cookie", "zub_sessionx=tok; xzub_session=tok"}}, std::nullopt},
        {{{"Cookie", "zub_session"}}, std::nullopt},
        {{{"Authorization", "zub_session=tok"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto request = request_with(c.headers);
        EXPECT_EQ(session_cookie(request), c.value) << c.headers.front().second;
    }
}

TEST(QueryParam, FirstNonEmptyStreamTokenUndecoded) {
    struct Case {
        std::string query;
        std::optional<std::string_view> token;
    };
    // Here an empty value is skipped and the search goes on, unlike the cookie above. The value
    // runs to the next '&', so it may contain '=': the third case yields a%2Eb=c with the escape
    // left in place.
    const Case cases[] = {
        {"stream_token=abc", "abc"},
        {"stream_token=&stream_token=abc", "abc"},
        {"x=1&stream_token=a%2Eb=c&stream_token=z", "a%2Eb=c"},
        {"stream_token&stream_token=abc", "abc"},
        {"Stream_token=abc", std::nullopt},
        {"token=abc", std::nullopt},
        {"stream_token=", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(query_param(request_with({}, c.query)), c.token) << c.query;
}

TEST(TrustedPeer, OnlyTheTcpPeerCounts) {
    const auto networks = TrustedNetworks::parse("10.0.0.0/8");
    auto request = request_with({{"X-Forwarded-For", "10.1.1.1"}, {"X-Real-IP", "10.1.1.1"}});
    request.peer = "192.168.1.9";
    EXPECT_FALSE(trusted_peer(request, networks));
    request.peer = "10.1.1.1";
    EXPECT_TRUE(trusted_peer(request, networks));
    // The IPv4-mapped form of a trusted address does not match the IPv4 network, and text that is
    // no address matches nothing.
    for (const auto* peer : {"::ffff:10.1.1.1", "::1", "unknown", ""}) {
        request.peer = peer;
        EXPECT_FALSE(trusted_peer(request, networks)) << peer;
    }
    EXPECT_FALSE(trusted_peer(request, TrustedNetworks{}));
}

}  // namespace
}  // namespace brix::middleware
