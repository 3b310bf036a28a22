// The password the seeded administrator account starts with. It is never built into the program:
// the installer gives it in ZUB_INITIAL_ADMIN_PASSWORD, or a random one is made and left for the
// installer in the data directory. The account must change it at its first sign-in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace brix::db {

// Name of the file, in the data directory, that receives a generated password.
inline constexpr std::string_view kInitialAdminPasswordFile = "initial-admin-password";

// The bcrypt hash of ZUB_INITIAL_ADMIN_PASSWORD when it is set and not blank. Otherwise a
// 16-character random password is written, with a line feed, to the file above (owner-only) and
// its hash returned. The password itself never reaches a log.
std::expected<std::string, std::string> initial_admin_password_hash(const std::filesystem::path& data_dir);

}  // namespace brix::db
