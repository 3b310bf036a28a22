/*
 * Checks the password rule at its edges: 8 to 72 bytes with an ASCII letter and an ASCII digit,
 * and one fixed refusal text whichever part is broken.
 */
#include "auth/password_policy.hpp"

#include <gtest/gtest.h>

namespace brix::auth {
namespace {

TEST(PasswordPolicy, CountsBytesAndWantsAnAsciiLetterAndDigit) {
    struct Case {
        std::string password;
        bool accepted;
    };
    const std::string e_acute = "\xC3\xA9";
    // 71 letters and a digit make the longest accepted password, 72 bytes; one letter more is
    // refused. Four accented letters and a digit are 9 bytes, yet lack an ASCII letter.
    const Case cases[] = {
        {"abcdefg1", true},
        {"abcdef1", false},
        {std::string(71, 'a') + "1", true},
        {std::string(72, 'a') + "1", false},
        {"12345678", false},
        {"abcdefgh", false},
        {e_acute + e_acute + e_acute + e_acute + "1", false},  // accented letters are not ASCII letters
        {e_acute + e_acute + e_acute + "a1", true},            // 8 bytes in 5 characters
        {"a1 !?-_.", true},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto refusal = password_policy(c.password);
        EXPECT_EQ(!refusal.has_value(), c.accepted) << testing::PrintToString(c.password);
        if (refusal) {
            EXPECT_EQ(*refusal, "Password must be 8-72 bytes with at least one letter and one digit");
        }
    }
}

}  // namespace
}  // namespace brix::auth
