#include "text/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace brix::text {
namespace {

TEST(JsonNumber, ShortestFormAtTheTypesPrecision) {
    EXPECT_EQ(json_number(12.3F), "12.3");
    EXPECT_EQ(json_number(static_cast<double>(12.3F)), "12.300000190734863");
    EXPECT_EQ(json_number(0.0), "0.0");
    EXPECT_EQ(json_number(-0.0F), "-0.0");
    EXPECT_EQ(json_number(5.0), "5.0");
    EXPECT_EQ(json_number(47.3977419), "47.3977419");
    EXPECT_EQ(json_number(-122.08), "-122.08");
    EXPECT_EQ(json_number(4.0), "4.0");
    // Where the exponent takes over, for doubles and for floats.
    EXPECT_EQ(json_number(1e15), "1000000000000000.0");
    EXPECT_EQ(json_number(1e16), "1e16");
    EXPECT_EQ(json_number(1.5e17), "1.5e17");
    EXPECT_EQ(json_number(0.0001), "0.0001");
    EXPECT_EQ(json_number(0.00001), "0.00001");
    EXPECT_EQ(json_number(0.000001), "1e-6");
    EXPECT_EQ(json_number(1e12F), "1000000000000.0");
    EXPECT_EQ(json_number(1e13F), "1e13");
    EXPECT_EQ(json_number(0.00001F), "0.00001");
    EXPECT_EQ(json_number(1.25e-6F), "0.00000125");
    EXPECT_EQ(json_number(1.5e-7F), "1.5e-7");
    EXPECT_EQ(json_number(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(json_number(std::nan("")), "null");
}

TEST(PlainNumber, NeverAnExponentNorAFractionOnWholeValues) {
    EXPECT_EQ(plain_number(0.0), "0");
    EXPECT_EQ(plain_number(5.0), "5");
    EXPECT_EQ(plain_number(488.2F), "488.2");
    EXPECT_EQ(plain_number(static_cast<float>(static_cast<double>(488.2F))), "488.2");
    EXPECT_EQ(plain_number(47.3977419), "47.3977419");
    EXPECT_EQ(plain_number(1e20), "100000000000000000000");
    EXPECT_EQ(plain_number(1.5e-7F), "0.00000015");
    EXPECT_EQ(plain_number(-2.5), "-2.5");
    EXPECT_EQ(plain_number(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(plain_number(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(plain_number(std::nanf("")), "NaN");
}

TEST(NumberText, EveryFormReadsBackAsTheSameValue) {
    std::mt19937 random(23);
    for (int i = 0; i < 20000; ++i) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        const double d = std::bit_cast<double>((static_cast<std::uint64_t>(random()) << 32) | random());
        if (!std::isfinite(f) || !std::isfinite(d)) continue;
        EXPECT_EQ(std::strtof(json_number(f).c_str(), nullptr), f) << json_number(f);
        EXPECT_EQ(std::strtof(plain_number(f).c_str(), nullptr), f) << plain_number(f);
        EXPECT_EQ(std::strtod(json_number(d).c_str(), nullptr), d) << json_number(d);
        EXPECT_EQ(std::strtod(plain_number(d).c_str(), nullptr), d) << plain_number(d);
        EXPECT_NE(json_number(f).find_first_of(".e"), std::string::npos) << json_number(f);
        EXPECT_EQ(plain_number(d).find('e'), std::string::npos) << plain_number(d);
    }
}

}  // namespace
}  // namespace brix::text
