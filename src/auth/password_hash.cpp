#include "auth/password_hash.hpp"

#include <crypt.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace brix::auth {
namespace {

constexpr const char* kPrefix = "$2b$";
constexpr unsigned long kCost = 12;

// crypt_r signals failure with a null pointer or a text starting with '*', depending on the build.
const char* crypt_or_null(const std::string& password, const char* setting, crypt_data& data) {
    const char* result = crypt_r(password.c_str(), setting, &data);
    return result == nullptr || result[0] == '*' ? nullptr : result;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

std::expected<std::string, std::string> hash_password(std::string_view password) {
    if (password.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("password hash: a password cannot contain a NUL byte"));
    }
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
    // No random bytes given: libcrypt draws them from the kernel.
    if (crypt_gensalt_rn(kPrefix, kCost, nullptr, 0, salt.data(), static_cast<int>(salt.size())) == nullptr) {
        return std::unexpected(fmt::format("password hash: no salt: {}", std::strerror(errno)));
    }
    const auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r wants it
    const char* hash = crypt_or_null(std::string(password), salt.data(), *data);
    if (hash == nullptr) return std::unexpected(fmt::format("password hash: bcrypt failed: {}", std::strerror(errno)));
    return std::string(hash);
}

bool verify_password(std::string_view password, std::string_view hash) {
    if (password.size() > kBcryptMaxBytes || password.find('\0') != std::string_view::npos || !hash.starts_with("$2"))
        return false;
    const auto data = std::make_unique<crypt_data>();
    const char* computed = crypt_or_null(std::string(password), std::string(hash).c_str(), *data);
    return computed != nullptr && equal_in_constant_time(computed, hash);
}

}  // namespace brix::auth
