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

// "$2b$12$", then 22 characters of salt and 31 of hash in bcrypt's base-64 alphabet.
constexpr std::size_t kBcryptHashBytes = 60;
constexpr std::size_t kBcryptSettingBytes = 7;

bool is_bcrypt_base64(char c) {
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_usable_password_hash(std::string_view hash) {
    if (hash.size() != kBcryptHashBytes || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    const char tens = hash[4];
    const char ones = hash[5];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return false;
    const unsigned cost = static_cast<unsigned>(tens - '0') * 10 + static_cast<unsigned>(ones - '0');
    if (cost < 4 || cost > kMaxBcryptCost) return false;
    return std::ranges::all_of(hash.substr(kBcryptSettingBytes), is_bcrypt_base64);
}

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
    if (password.size() > kBcryptMaxBytes || password.find('\0') != std::string_view::npos ||
        !is_usable_password_hash(hash))
        return false;
    const auto data = std::make_unique<crypt_data>();
    const char* computed = crypt_or_null(std::string(password), std::string(hash).c_str(), *data);
    return computed != nullptr && crypto::equal_constant_time(computed, hash);
}

}  // namespace brix::auth
