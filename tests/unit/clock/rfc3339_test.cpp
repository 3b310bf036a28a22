#include "clock/rfc3339.hpp"

#include <gtest/gtest.h>

namespace brix {
namespace {

using namespace std::chrono;

TEST(FormatRfc3339Utc, FractionOnlyAsLongAsNeeded) {
    const auto base = sys_days{year{2026} / 3 / 1} + 12h + 5s;
    struct Case {
        nanoseconds sub;
        const char* text;
    };
    const Case cases[] = {
        {0ns, "2026-03-01T12:00:05+00:00"},           {250ms, "2026-03-01T12:00:05.250+00:00"},
        {1ms, "2026-03-01T12:00:05.001+00:00"},       {123456us, "2026-03-01T12:00:05.123456+00:00"},
        {10us, "2026-03-01T12:00:05.000010+00:00"},   {123456789ns, "2026-03-01T12:00:05.123456789+00:00"},
        {1ns, "2026-03-01T12:00:05.000000001+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(base + c.sub), c.text);
    EXPECT_EQ(format_rfc3339_utc(Clock::System{}), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(format_rfc3339_utc(sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms),
              "2024-02-29T23:59:59.999+00:00");
}

}  // namespace
}  // namespace brix
