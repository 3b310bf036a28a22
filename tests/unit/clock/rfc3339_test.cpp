/*
 * Pins the text form of UTC times in both directions, and the millisecond difference between two
 * parsed instants. Formatting starts from a system clock time point, while parsing yields a
 * UtcInstant of whole seconds since 1970 plus nanoseconds, or nothing for text it refuses.
 */
#include "clock/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace brix {
namespace {

using namespace std::chrono;

TEST(FormatRfc3339Utc, FractionOnlyAsLongAsNeeded) {
    const auto base = sys_days{year{2026} / 3 / 1} + 12h + 5s;
    struct Case {
        nanoseconds sub;
        const char* text;
    };
    // The fraction has 0, 3, 6 or 9 digits, the shortest group that loses nothing: 10us needs six
    // and keeps its trailing zero, .000010.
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

TEST(ParseRfc3339, ReadsTheStoredFormsAndRefusesTheRest) {
    const std::int64_t day = 20801LL * 86400;  // 2026-12-14
    struct Case {
        const char* text;
        std::optional<UtcInstant> instant;
    };
    // 23:45:01 is second 85501 of the day. An offset is subtracted, so 01:45:01+02:00 on the 15th
    // is that same second on the 14th. Digits after the ninth are cut, not rounded. Before 1970
    // the nanoseconds still count forward: a quarter second past 23:59:59 is -1 s plus 250,000,000
    // ns.
    const Case cases[] = {
        {"2026-12-14T23:45:01.123Z", UtcInstant{day + 85501, 123'000'000}},
        {"2026-12-14t23:45:01z", UtcInstant{day + 85501, 0}},
        {"2026-12-14 23:45:01.5Z", UtcInstant{day + 85501, 500'000'000}},
        {"2026-12-14T23:45:01.1234567891Z", UtcInstant{day + 85501, 123'456'789}},
        {"2026-12-15T01:45:01+02:00", UtcInstant{day + 85501, 0}},
        {"2026-12-14T22:00:01-01:45", UtcInstant{day + 85501, 0}},
        {"2026-12-14T23:59:60Z", UtcInstant{day + 86400, 0}},  // a leap second
        {"1969-12-31T23:59:59.250Z", UtcInstant{-1, 250'000'000}},
        {"9999-12-31T23:59:59Z", UtcInstant{253402300799, 0}},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-12-14T24:00:00Z", std::nullopt},
        {"2026-12-14T23:45:01", std::nullopt},
        {"2026-12-14T23:45:01.Z", std::nullopt},
        {"2026-12-14T23:45Z", std::nullopt},
        {"2026-12-14X23:45:01Z", std::nullopt},
        {"2026-12-14T23:45:01+0200", std::nullopt},
        {"2026-12-14T23:45:01Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_rfc3339(c.text);
        // Stops on a mismatch, so past the next line both optionals hold a value.
        ASSERT_EQ(parsed.has_value(), c.instant.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->seconds, c.instant->seconds) << c.text;
        EXPECT_EQ(parsed->nanos, c.instant->nanos) << c.text;
    }
}

TEST(MillisecondsBetween, TruncatesTowardZeroEitherWay) {
    const UtcInstant a{100, 999'999'999};
    EXPECT_EQ(milliseconds_between(a, {110, 999'999'999}), 10000);
    EXPECT_EQ(milliseconds_between(a, {111, 0}), 10000);  // 10.000000001 s
    EXPECT_EQ(milliseconds_between(a, {111, 1'000'000}), 10001);
    // Rounding down would give -10001 here, since the difference is -10.000000001 s.
    EXPECT_EQ(milliseconds_between({111, 0}, a), -10000);
    EXPECT_EQ(milliseconds_between(a, {100, 999'000'000}), 0);  // -0.999999 ms
}

}  // namespace
}  // namespace brix
