/*
 * Writes one object holding many kinds of value, compares the exact text, and then parses it back.
 */
#include "json/json_text.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <boost/json/parse.hpp>

namespace brix::json {
namespace {

TEST(JsonText, NumbersInTheirShortestFormAndEverythingElseAsBoostWritesIt) {
    boost::json::object object;
    // A float cannot hold 12.3 exactly, so widening exposes its error, and the shortest text for
    // that double is 12.300000190734863.
    object["widened"] = static_cast<double>(12.3F);
    object["whole"] = 1.0;
    object["large"] = 1e16;
    object["negative"] = -0.5;
    object["nan"] = std::numeric_limits<double>::quiet_NaN();
    object["int"] = -7;
    object["uint"] = std::numeric_limits<std::uint64_t>::max();
    object["text"] = "a\"b\n\u00e9";
    object["list"] = boost::json::array{true, nullptr, boost::json::object{}};
    EXPECT_EQ(to_text(object),
              R"({"widened":12.300000190734863,"whole":1.0,"large":1e16,"negative":-0.5,"nan":null,"int":-7,)"
              R"("uint":18446744073709551615,"text":"a\"b\n)"
              "\u00e9"
              R"(","list":[true,null,{}]})");
    // Whatever it writes reads back as the same document, but for the non-finite number.
    object.erase("nan");
    // Equality of objects ignores the order of members, which the erase above may have changed.
    EXPECT_EQ(boost::json::parse(to_text(object)), object);
}

}  // namespace
}  // namespace brix::json
