#include "auth/password_hash.hpp"

#include <crypt.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "crypto/hmac_sha256.hpp"
#include "error/errno_text.hpp"

namespace brix::auth {
namespace {

constexpr const char* kPrefix = "$2b$";
constexpr unsigned long kCost = 12;

// bcrypt takes a quarter second of one processor, at the server's own priority: how many run at
// once bounds its cost (auth/password_checks), and a lower priority only starved sign-ins on a
// busy board. crypt_r signals failure with a null pointer or a text starting with '*', depending on the build.
const char* crypt_or_null(const std::string& password, const char* setting, crypt_data& data) {
    const char* result = crypt_r(password.c_str(), setting, &data);
    return result == nullptr || result[0] == '*' ? nullptr : result;
}

}  // namespace

std::expected<std::string, std::string> hash_password(std::string_view password) {
    if (password.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("password hash: a password cannot contain a NUL byte"));
    }
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
    // No random bytes given: libcrypt draws them from the kernel.
    if (crypt_gensalt_rn(kPrefix, kCost, nullptr, 0, salt.data(), static_cast<int>(salt.size())) == nullptr) {
        return std::unexpected(fmt::format("password hash: no salt: {}", errno_text()));
    }
    const auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r wants it
    const char* hash = crypt_or_null(std::string(password), salt.data(), *data);
    if (hash == nullptr) return std::unexpected(fmt::format("password hash: bcrypt failed: {}", errno_text()));
    return std::string(hash);
}

bool verify_password(std::string_view password, std::string_view hash) {
    if (password.size() > kBcryptMaxBytes || password.find('\0') != std::string_view::npos || !hash.starts_with("$2"))
        return false;
    const auto data = std::make_unique<crypt_data>();
    const char* computed = crypt_or_null(std::string(password), std::string(hash).c_str(), *data);
    return computed != nullptr && crypto::equal_constant_time(computed, hash);
}

}  // namespace brix::auth
