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

TEST(ParseUnique, KeepsTheDocument) {
    const auto value = parse_unique(R"({"z":1,"a":[true,null]})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->at("z").as_int64(), 1);
    EXPECT_TRUE(value->at("a").as_array()[0].as_bool());
}

}  // namespace
}  // namespace brix::json
