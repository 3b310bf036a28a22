/*
 * Accepts or refuses a proposed password by its length in bytes and by whether it holds an ASCII
 * letter and an ASCII digit, giving the same refusal text whichever test fails.
 */
#include "auth/password_policy.hpp"

#include <algorithm>

#include "auth/password_hash.hpp"

namespace brix::auth {
namespace {

constexpr std::size_t kMinBytes = 8;
constexpr std::size_t kMaxBytes = kBcryptMaxBytes;

// Plain range tests, independent of the locale: no byte of a multi-byte UTF-8 character counts as
// a letter.
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::expected<void, std::string> password_policy(std::string_view password) {
    const bool acceptable = password.size() >= kMinBytes && password.size() <= kMaxBytes &&
                            std::ranges::any_of(password, is_ascii_letter) &&
                            std::ranges::any_of(password, is_ascii_digit);
    if (!acceptable) return std::unexpected(std::string(kPasswordPolicyMessage));
    return {};
}

}  // namespace brix::auth
