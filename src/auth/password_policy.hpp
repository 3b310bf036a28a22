// The rule every new password must meet, for a password change and for a new account alike.
// Pure; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brix::auth {

inline constexpr std::string_view kPasswordPolicyMessage =
    "Password must be 8-72 bytes with at least one letter and one digit";

// 8 to 72 bytes (bcrypt reads no further than 72), at least one ASCII letter and one ASCII
// digit; anything else is allowed. A refusal is kPasswordPolicyMessage.
std::expected<void, std::string> password_policy(std::string_view password);

}  // namespace brix::auth
