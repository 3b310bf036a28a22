// The rule every new password must meet, for password changes and for accounts an administrator
// creates. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brix::auth {

// Nothing when the password is acceptable: 8 to 72 bytes (bcrypt reads no further than 72), at
// least one ASCII letter and one ASCII digit. Otherwise the refusal text the client is given.
std::optional<std::string> password_policy(std::string_view password);

}  // namespace brix::auth
