#include "auth/initial_admin_password.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "auth/password_hash.hpp"
#include "config/env.hpp"
#include "crypto/random.hpp"
#include "logger/process_log.hpp"
#include "platform/file_write.hpp"
#include "text/strings.hpp"

namespace brix::auth {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kGeneratedLength = 16;

std::expected<std::string, std::string> generate_password() {
    // Bytes at or above the largest multiple of the alphabet size are dropped, so every character
    // is equally likely.
    constexpr unsigned kUnbiasedLimit = 256 - 256 % kAlphabet.size();
    // Built in place: GCC 12 at -O2 takes the move of a 16-byte local string into the result for
    // a read past its small-string buffer (-Warray-bounds).
    std::expected<std::string, std::string> password(std::in_place);
    try {
        while (password->size() < kGeneratedLength) {
            for (const char byte : crypto::random_bytes(32)) {
                const auto value = static_cast<unsigned char>(byte);
                if (value < kUnbiasedLimit && password->size() < kGeneratedLength) {
                    password->push_back(kAlphabet[value % kAlphabet.size()]);
                }
            }
        }
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("no random bytes for the initial password: {}", error.what()));
    }
    return password;
}

std::expected<void, std::string> write_owner_only(const std::filesystem::path& path, std::string_view content) {
    const auto failure = [&](std::string_view what, const std::error_code& error) {
        return std::unexpected(fmt::format("could not {} {}: {}", what, path.string(), error.message()));
    };
    // A stale file (from an install whose database was since removed) is replaced, never reused:
    // creating afresh guarantees the owner-only mode and never follows a planted link.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failure("remove", {errno, std::system_category()});
    const auto written = platform::write_file(path, content, {.mode = 0600, .exclusive = true, .sync = true});
    if (!written)
        return failure(written.error().step == platform::WriteStep::kCreate ? "create" : "write",
                       written.error().error);
    return {};
}

}  // namespace

std::expected<std::string, std::string> initial_admin_password_hash(const std::filesystem::path& data_dir) {
    if (auto given = config::env_utf8("ZUB_INITIAL_ADMIN_PASSWORD"); given && !text::trim(*given).empty()) {
        return hash_password(*given);
    }
    auto password = generate_password();
    if (!password) return std::unexpected(password.error());
    auto hash = hash_password(*password);
    if (!hash) return hash;
    const auto path = data_dir / kInitialAdminPasswordFile;
    if (auto written = write_owner_only(path, *password + "\n"); !written) return std::unexpected(written.error());
    log::target("brix_server::db")->warn("initial administrator password written to {}", path.string());
    return hash;
}

std::function<std::expected<std::string, std::string>()> initial_admin_password(std::filesystem::path data_dir) {
    return [data_dir = std::move(data_dir)] { return initial_admin_password_hash(data_dir); };
}

}  // namespace brix::auth
