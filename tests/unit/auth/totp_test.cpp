/*
 * Checks Base32 coding and one-time codes against fixed values: known codes, the window of steps
 * accepted around a clock time, the inputs refused at construction and the otpauth URL.
 * Totp::build returns an empty result when it refuses, so the tests that need a generator unwrap
 * it with value(). Codes are made from a step number, the Unix time divided by 30, while matching
 * takes a clock time and returns the step that fitted.
 */
#include "auth/totp.hpp"

#include <gtest/gtest.h>

namespace brix::auth {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

const std::string kRfcSecret = "12345678901234567890";

system_clock::time_point at(std::int64_t unix) {
    return system_clock::time_point(seconds(unix));
}

TEST(Base32, RoundTripsAndRefusesForeignCharacters) {
    EXPECT_EQ(base32_encode("foobar"), "MZXW6YTBOI");
    EXPECT_EQ(base32_encode(std::string(20, '\xff')).size(), 32u);
    EXPECT_EQ(base32_decode("MZXW6YTBOI").value(), "foobar");
    // Nine characters carry 45 bits, which is five whole bytes and 5 bits over.
    EXPECT_EQ(base32_decode("MZXW6YTBO").value(), "fooba");  // left-over bits are dropped
    for (auto bad : {"mzxw6ytboi", "MZXW6YTBOI======", "MZXW6YTB0I", "MZXW-6YTB"}) {
        EXPECT_FALSE(base32_decode(bad).has_value()) << bad;
    }
}

TEST(Totp, MatchesTheReferenceCodes) {
    const auto totp = Totp::build(kRfcSecret, "admin").value();
    // 59 / 30 is step 1.
    EXPECT_EQ(totp.code_at(59 / 30), "287082");
    EXPECT_EQ(totp.code_at(1111111109 / 30), "081804");
    EXPECT_EQ(totp.code_at(20000000000 / 30), "353130");
}

TEST(Totp, AcceptsOneStepOfSkewOnlyAndNamesTheStep) {
    const auto totp = Totp::build(kRfcSecret, "admin").value();
    const std::int64_t now = 1111111109;
    const std::int64_t step = now / 30;
    const auto code = [&](std::int64_t s) { return totp.code_at(static_cast<std::uint64_t>(s)); };
    EXPECT_EQ(totp.matching_step(code(step), at(now)), step);
    EXPECT_EQ(totp.matching_step(code(step - 1), at(now)), step - 1);
    EXPECT_EQ(totp.matching_step(code(step + 1), at(now)), step + 1);
    EXPECT_EQ(totp.matching_step(code(step + 2), at(now)), std::nullopt);
    EXPECT_EQ(totp.matching_step(code(step - 2), at(now)), std::nullopt);
    // A seventh digit spoils the match even though the first six are right.
    EXPECT_EQ(totp.matching_step(code(step) + "0", at(now)), std::nullopt);
    EXPECT_EQ(totp.matching_step(code(step), at(-30)), std::nullopt);
}

TEST(Totp, BuildRules) {
    EXPECT_FALSE(Totp::build(std::string(15, 'k'), "admin").has_value());
    EXPECT_TRUE(Totp::build(std::string(16, 'k'), "admin").has_value());
    // The URL label puts a colon between issuer and account, so an account may not contain one.
    EXPECT_FALSE(Totp::build(kRfcSecret, "a:b").has_value());
}

TEST(Totp, OtpauthUrl) {
    EXPECT_EQ(Totp::build(kRfcSecret, "admin").value().url(),
              "otpauth://totp/Zub:admin?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Zub");
    EXPECT_EQ(Totp::build(kRfcSecret, "jo smith@x").value().url(),
              "otpauth://totp/Zub:jo%20smith%40x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Zub");
}

}  // namespace
}  // namespace brix::auth
