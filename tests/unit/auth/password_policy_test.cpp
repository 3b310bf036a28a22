#include "auth/password_policy.hpp"

#include <gtest/gtest.h>

namespace brix::auth {
namespace {

TEST(PasswordPolicy, CountsBytesAndWantsAnAsciiLetterAndDigit) {
    struct Case {
        std::string password;
        bool accepted;
    };
    const Case cases[] = {
        {"abcdefg1", true},
        {"abcdef1", false},
        {std::string(71, 'a') + "1", true},
        {std::string(72, 'a') + "1", false},
        {"12345678", false},
        {"abcdefgh", false},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "1", false},  // accented letters are not ASCII letters
        {"\xC3\xA9\xC3\xA9\xC3\xA9" "a1", true},            // 8 bytes in 5 characters
        {"a1 !?-_.", true},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto refusal = password_policy(c.password);
        EXPECT_EQ(!refusal.has_value(), c.accepted) << testing::PrintToString(c.password);
        if (refusal) EXPECT_EQ(*refusal, "Password must be 8-72 bytes with at least one letter and one digit");
    }
}

}  // namespace
}  // namespace brix::auth
