#include "auth/password_policy.hpp"

#include <algorithm>

namespace brix::auth {

namespace {

constexpr std::size_t kMinBytes = 8;
constexpr std::size_t kMaxBytes = 72;

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string> password_policy(std::string_view password) {
    const bool acceptable = password.size() >= kMinBytes && password.size() <= kMaxBytes &&
                            std::ranges::any_of(password, is_ascii_letter) &&
                            std::ranges::any_of(password, is_ascii_digit);
    if (acceptable)
        return std::nullopt;
    return "Password must be 8-72 bytes with at least one letter and one digit";
}

}  // namespace brix::auth
