#include "crypto/hmac_sha256.hpp"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace brix::crypto {

HmacSha256 hmac_sha256(std::string_view key, std::string_view message) {
    HmacSha256 out{};
    unsigned int length = 0;
    // HMAC() reads a null key pointer as "no key", so an empty key still needs a valid address.
    static constexpr unsigned char kNoKey = 0;
    const void* key_bytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
    const auto* message_bytes = reinterpret_cast<const unsigned char*>(message.data());
    if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), message_bytes, message.size(), out.data(),
             &length) == nullptr ||
        length != out.size()) {
        // Only a broken OpenSSL installation gets here; there is no sound answer to give.
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return out;
}

bool equal_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brix::crypto
