/*
 * Checks a JSON parser that refuses an object naming a member twice. The tables cover which texts
 * are accepted and the exact error with its line and column, and the last test covers the optional
 * record of where each value ends.
 */
#include "json/parse_unique.hpp"

#include <gtest/gtest.h>

namespace brix::json {
namespace {

TEST(ParseUnique, RefusesRepeatedMembersAtAnyDepth) {
    struct Case {
        std::string_view text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", true},
        {R"({"a":1,"a":1})", false},
        {R"({"a":{"b":1},"c":{"b":2}})", true},  // same name in different objects
        {R"({"a":{"a":1}})", true},              // same name in parent and child
        {R"({"a":[{"x":1},{"x":2}]})", true},
        {R"({"a":[{"x":1,"x":2}]})", false},
        {R"({"a":{"b":{"c":1,"c":2}}})", false},
        {R"({"a\u0062":1,"ab":2})", false},  // same name once decoded
        {R"({"a":1} x)", false},
        {R"({"a":1)", false},
        {"{\"a\":\"\xFF\"}", false},
        {"[1,2]", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_unique(c.text).has_value(), c.accepted) << c.text;
    }
}

// A complete value followed by more bytes once passed the first check and threw in the second.
TEST(ParseUnique, BytesAfterACompleteValueAreTheReadersOwnError) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    using namespace std::string_view_literals;
    // Columns count from 1 and point at the first extra byte: in `82-0` the value fills columns 1
    // and 2, so the error is at 3. Blanks are passed over first, and a line feed starts the count
    // again. A duplicate is reported at the closing quote of the repeated name, column 10 here.
    // The text with a NUL needs the `sv` suffix, or it would end at that byte.
    const Case cases[] = {
        {"82-0", "extra data at line 1 column 3"},
        {"1-1", "extra data at line 1 column 2"},
        {"0\0 0"sv, "extra data at line 1 column 2"},
        {"{}{}", "extra data at line 1 column 3"},
        {"\"a\"\n x", "extra data at line 2 column 2"},
        {"[1] ,", "extra data at line 1 column 5"},
        {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        {"", "incomplete JSON at line 1 column 0"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_unique(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
    // Blanks after the value are no extra data.
    EXPECT_EQ(parse_unique("82 \n\t\r").value(), boost::json::value(82));
}

TEST(ParseUnique, KeepsTheDocumentAndWhereEachValueEnds) {
    ValueEnds ends;
    const auto value = parse_unique(R"({"z":1,"a":[true,null]})", &ends);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->at("z").as_int64(), 1);
    EXPECT_TRUE(value->at("a").as_array()[0].as_bool());
    // The empty key is the whole document, and an end is the offset just past the value: this text
    // is 23 bytes long.
    EXPECT_EQ(ends.at(""), 23u);
    // A nested key puts the byte 0x1f before each member name or array index, so this one is
    // element 1 of `a`, the null that ends at 21. The literal is split because `\x1fa` would read
    // the letter as another hex digit.
    EXPECT_EQ(ends.at("\x1f"
                      "a\x1f"
                      "1"),
              21u);
}

}  // namespace
}  // namespace brix::json
