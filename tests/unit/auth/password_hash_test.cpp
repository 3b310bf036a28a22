#include "auth/password_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brix::auth {
namespace {

// 22 characters of salt and 31 of hash, in bcrypt's alphabet.
constexpr std::string_view kBody = "tjRNBh0nf2smZrI5uX6wyuM0GmhjsQ.3h1E3pDd3OVfNyvKyGK.Yq";

std::string hash_of(std::string_view setting) {
    return std::string(setting) + std::string(kBody);
}

TEST(PasswordHash, OnlyBcryptOfTheServersCostOrLessIsUsable) {
    const struct {
        std::string hash;
        bool usable;
    } cases[] = {
        {hash_of("$2b$12$"), true},
        {hash_of("$2a$10$"), true},
        {hash_of("$2y$04$"), true},
        {hash_of("$2b$13$"), false},
        {hash_of("$2b$31$"), false},
        {hash_of("$2b$03$"), false},
        {hash_of("$2x$12$"), false},
        {hash_of("$2$12$$"), false},
        {hash_of("$2b$1a$"), false},
        {hash_of("$2b$12$").substr(0, 59), false},
        {hash_of("$2b$12$") + "a", false},
        {hash_of("$2b$12$").replace(20, 1, "!"), false},
        {"$6$salt$abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0", false},
        {"", false},
    };
    for (const auto& [hash, usable] : cases) EXPECT_EQ(is_usable_password_hash(hash), usable) << hash;
}

TEST(PasswordHash, AHashOfTooHighACostMatchesNothingWithoutACheck) {
    // A real cost-4 hash matches its password; the same with a cost of 31 would take days to
    // check, so a return at all shows no check was made.
    const auto made = hash_password("Right-pass-1");
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(verify_password("Right-pass-1", *made));
    std::string costly = *made;
    costly.replace(4, 2, "31");
    EXPECT_FALSE(verify_password("Right-pass-1", costly));
}

}  // namespace
}  // namespace brix::auth
