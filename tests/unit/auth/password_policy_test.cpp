#include "auth/password_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brix::auth {
namespace {

TEST(PasswordPolicy, LengthInBytesAndOneAsciiLetterAndDigit) {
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
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "1",
         false},  // accented letters are not ASCII letters
        {"\xC3\xA9\xC3\xA9\xC3\xA9"
         "a1",
         true},  // eight bytes from five characters
        {"a1 !?-_.", true},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto result = password_policy(c.password);
        EXPECT_EQ(result.has_value(), c.accepted) << c.password;
        if (!result) {
            EXPECT_EQ(result.error(), kPasswordPolicyMessage);
        }
    }
}

}  // namespace
}  // namespace brix::auth
