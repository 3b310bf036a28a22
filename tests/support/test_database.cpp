/*
 * Opens a database file, migrates it and wraps the connection in a shared Database.
 */
#include "support/test_database.hpp"

#include <stdexcept>

namespace brix::test {

std::shared_ptr<Database> open_migrated_database(const std::filesystem::path& file) {
    // Asked before the connection is opened, since opening can create the file.
    const bool fresh = !std::filesystem::exists(file);
    auto connection = Database::open_connection(file);
    // Ignores the password it is given and returns the ready-made hash, which saves the bcrypt
    // work.
    const db::MigrationParameter hash = [](std::string_view) -> std::expected<std::string, std::string> {
        return std::string(kAdminPasswordHash);
    };
    if (auto migrated = Database::run_migrations(connection, hash); !migrated) {
        throw std::runtime_error("migrations failed: " + migrated.error());
    }
    if (fresh) connection.exec("UPDATE users SET password_changed = 1 WHERE id = 'default-admin'");
    return std::make_shared<Database>(file, std::move(connection));
}

}  // namespace brix::test
