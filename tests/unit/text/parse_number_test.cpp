#include "text/parse_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace brix::text {
namespace {

TEST(ParseFloat, TakesOnlyAWholeDecimalNumber) {
    struct Case {
        std::string_view text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"45000", 45000},
        {"+1.5", 1.5},
        {"-40000", -40000},
        {"1e3", 1000},
        {"2.5E-1", 0.25},
        {".5", 0.5},
        {"5.", 5},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1\n", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
        {"1,5", std::nullopt},
        {"1e", std::nullopt},
        {"1e400", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_float<double>(c.text);
        EXPECT_EQ(parsed, c.expected);
    }
}

TEST(ParseFloat, SinglePrecisionKeepsItsOwnRounding) {
    EXPECT_EQ(parse_float<float>("0.3"), 0.3f);
    EXPECT_NE(static_cast<double>(*parse_float<float>("0.3")), 0.3);
    EXPECT_TRUE(std::isinf(*parse_float<float>("+inf")));
    EXPECT_TRUE(std::isinf(*parse_float<float>("-Infinity")));
    EXPECT_TRUE(std::isnan(*parse_float<float>("NaN")));
    EXPECT_EQ(parse_float<float>("1e39"), std::nullopt);  // beyond single precision
}

TEST(ParseHex, OneLowerCasePrefixThenAnOptionalPlus) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"0x50005", 0x50005},
        {"50000", 0x50000},
        {"0xAbC", 0xabc},
        {"0x+5", 5},
        {"+5", 5},
        {"0", 0},
        {"0xffffffff", 0xffffffff},
        {"0x100000000", std::nullopt},
        {"0X5", std::nullopt},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"+0x5", std::nullopt},
        {"0x0x5", std::nullopt},
        {"-1", std::nullopt},
        {"5 ", std::nullopt},
        {"g", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_hex<std::uint32_t>(c.text), c.expected);
    }
    EXPECT_EQ(parse_hex<std::uint8_t>("0xff"), 0xff);
    EXPECT_EQ(parse_hex<std::uint8_t>("0x100"), std::nullopt);
}

}  // namespace
}  // namespace brix::text
