// Start-up settings taken from the environment once, before anything else runs.
// Immutable afterwards; a shared copy is handed to the HTTP application.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace brix {

// Where the server listens: ZUB_HOST (a name or an address; every IPv4 address when unset) and
// ZUB_PORT. Read by the server and by the update trial's health requests alike.
struct ListenAddress {
    std::string host = "0.0.0.0";
    std::uint16_t port = 80;

    static std::expected<ListenAddress, std::string> from_env();
};

// Where the data directory and the database are: ZUB_DATA_DIR (default /var/lib/brix) and
// ZUB_DB_PATH (default zub.db in it). The update's root program finds the database so too.
struct DataPaths {
    std::filesystem::path data_dir;
    std::filesystem::path db_path;

    static DataPaths from_env();
};

struct AppConfig {
    std::filesystem::path data_dir;
    std::filesystem::path db_path;
    std::string host;
    std::uint16_t port = 80;
    std::filesystem::path hls_dir;
    std::string jwt_secret;

    // Reads the variables in their fixed order; the first bad one gives the message that stops
    // start-up, and later ones are not examined.
    static std::expected<AppConfig, std::string> from_env();
};

// The shortest session secret accepted, in bytes.
inline constexpr std::size_t kMinJwtSecretBytes = 32;

}  // namespace brix
