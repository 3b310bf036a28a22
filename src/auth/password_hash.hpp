// Password hashing for user accounts: bcrypt ($2b$, cost 12) through libcrypt. Safe from any
// thread; each call takes about a quarter of a second by design, so keep it off the I/O threads.
// The computation runs on a short-lived thread of lower priority while the caller waits.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace brix::auth {

// bcrypt reads no further than this.
inline constexpr std::size_t kBcryptMaxBytes = 72;

// The highest bcrypt cost checked: the server's own. One step more doubles a check's time, so a
// stored hash of a far higher cost (a restored row, say) would hold a check for hours.
inline constexpr unsigned kMaxBcryptCost = 12;

// Whether hash is one this server checks a password against: bcrypt ("$2a$", "$2b$" or "$2y$")
// of a cost from 4 to kMaxBcryptCost, in its 60-character form. Any other stands for an account
// without a usable password.
bool is_usable_password_hash(std::string_view hash);

// The 60-character bcrypt hash of password with a fresh random salt.
std::expected<std::string, std::string> hash_password(std::string_view password);

// Whether password matches hash; a hash that is not usable matches nothing without a check, and
// neither does a password longer than bcrypt reads (it would match with any suffix after its
// first 72 bytes).
bool verify_password(std::string_view password, std::string_view hash);

}  // namespace brix::auth
