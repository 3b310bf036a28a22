#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <random>

#include "text/strings.hpp"

namespace brix::text {
namespace {

TEST(Utf8, RepairsIllFormedSequencesOnePerMaximalSubpart) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFFz", "a\xEF\xBF\xBDz"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                                              // truncated three-byte sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8, RepairedTextIsAlwaysValid) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(static_cast<std::size_t>(rng() % 24), '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(bytes)));
    }
}

TEST(Utf8, TruncatesOnCharacterBoundary) {
    EXPECT_EQ(truncate_on_char_boundary("ab\xE2\x82\xAC", 4), "ab");
    EXPECT_EQ(truncate_on_char_boundary("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
    EXPECT_EQ(truncate_on_char_boundary("abc", 2), "ab");
}

TEST(Strings, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\xE3\x80\x80 \tx y\n\xC2\xA0"), "x y");
    EXPECT_EQ(trim(" \n "), "");
}

TEST(Strings, LowerCasesUnicode) {
    EXPECT_EQ(unicode_lower("Mission_\xC3\x84\xC3\x96\xC3\x9C.MKV"), "mission_\xC3\xA4\xC3\xB6\xC3\xBC.mkv");
    EXPECT_EQ(unicode_lower("\xCE\xA3\xD0\x96 \xF0\x9F\x98\x80"), "\xCF\x83\xD0\xB6 \xF0\x9F\x98\x80");
}

TEST(Strings, QuotesWithEscapes) {
    EXPECT_EQ(quoted("65536"), "\"65536\"");
    EXPECT_EQ(quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
}

TEST(Strings, ParsesUnsignedWithOptionalPlus) {
    EXPECT_EQ(parse_unsigned("+443"), 443u);
    EXPECT_EQ(parse_unsigned("0080"), 80u);
    EXPECT_EQ(parse_unsigned("18446744073709551615"), 18446744073709551615ull);
    for (auto bad : {"", "+", "-1", "++1", "8o", "1 2", "18446744073709551616"}) {
        EXPECT_FALSE(parse_unsigned(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace brix::text
