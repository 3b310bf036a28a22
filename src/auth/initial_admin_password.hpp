// The password the seeded administrator account starts with. It is never built into the program:
// the installer gives it in ZUB_INITIAL_ADMIN_PASSWORD, or a random one is made and left for the
// installer in the data directory. The account must change it at its first sign-in. The database
// asks for it when it seeds a fresh file (DatabaseOptions::admin_password_hash).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace brix::auth {

// Name of the file, in the data directory, that receives a generated password.
inline constexpr std::string_view kInitialAdminPasswordFile = "initial-admin-password";

// The bcrypt hash of ZUB_INITIAL_ADMIN_PASSWORD when it is set and not blank. Otherwise a
// 16-character random password is written, with a line feed, to the file above (owner-only) and
// its hash returned. The password itself never reaches a log.
std::expected<std::string, std::string> initial_admin_password_hash(const std::filesystem::path& data_dir);

// That hash for the data directory, made only when called: what a fresh database asks for
// (DatabaseOptions::admin_password_hash).
std::function<std::expected<std::string, std::string>()> initial_admin_password(std::filesystem::path data_dir);

}  // namespace brix::auth
