// A fully migrated database file for tests, without paying for a bcrypt hash per test: the
// built-in administrator's hash is one made once for kAdminPassword.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "db/database.hpp"

namespace brix::test {

inline constexpr std::string_view kAdminPassword = "factory-Pass1";
inline constexpr std::string_view kAdminPasswordHash = "$2b$12$Hw3aNBBjWmf5xjuagsa0OeYTlE7Rm.zXJdYJgr4AAKXDyVKZyLu92";

// A new file starts with the administrator's password marked as changed, as the claims of
// admin_claims() say (the gate holds a session to its account's row); a test of the factory
// state sets password_changed back to 0. An existing file is only migrated.
std::shared_ptr<Database> open_migrated_database(const std::filesystem::path& file);

}  // namespace brix::test
