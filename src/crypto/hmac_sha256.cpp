#include "crypto/hmac_sha256.hpp"

#include <stdexcept>
#include <string>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace brix::crypto {

namespace {

// Fetching HMAC and its digest by name, and keying a fresh context, cost several times what the
// MAC of a token itself takes. So the algorithm is fetched once, and each thread keeps one
// context keyed with the last key it used: the same key again only resets it.
EVP_MAC* fetched_hmac() {
    static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return algorithm;
}

class KeyedContext {
public:
    KeyedContext() = default;
    KeyedContext(const KeyedContext&) = delete;
    KeyedContext& operator=(const KeyedContext&) = delete;
    ~KeyedContext() {
        forget_key();
        EVP_MAC_CTX_free(context_);
    }

    // The context, ready for a message under key; null when OpenSSL fails.
    EVP_MAC_CTX* ready_for(std::string_view key) {
        if (context_ == nullptr && !create()) return nullptr;
        if (keyed_ && key == key_) return EVP_MAC_init(context_, nullptr, 0, nullptr) == 1 ? context_ : nullptr;
        forget_key();
        // A null key would mean "the previous key", so an empty key still needs a valid address.
        static constexpr unsigned char kNoKey = 0;
        const auto* bytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
        if (EVP_MAC_init(context_, bytes, key.size(), nullptr) != 1) return nullptr;
        key_.assign(key);
        keyed_ = true;
        return context_;
    }

private:
    bool create() {
        if (fetched_hmac() == nullptr) return false;
        context_ = EVP_MAC_CTX_new(fetched_hmac());
        if (context_ == nullptr) return false;
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (EVP_MAC_CTX_set_params(context_, params) == 1) return true;
        EVP_MAC_CTX_free(context_);
        context_ = nullptr;
        return false;
    }

    void forget_key() {
        OPENSSL_cleanse(key_.data(), key_.size());
        key_.clear();
        keyed_ = false;
    }

    EVP_MAC_CTX* context_ = nullptr;
    std::string key_;
    bool keyed_ = false;
};

}  // namespace

HmacSha256 hmac_sha256(std::string_view key, std::string_view message) {
    thread_local KeyedContext keyed;
    HmacSha256 out{};
    std::size_t length = 0;
    auto* context = keyed.ready_for(key);
    if (context == nullptr ||
        EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        EVP_MAC_final(context, out.data(), &length, out.size()) != 1 || length != out.size()) {
        // Only a broken OpenSSL installation gets here; there is no sound answer to give.
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return out;
}

bool equal_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    const auto bytes = [](std::string_view text) {
        return std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    return equal_constant_time(bytes(a), bytes(b));
}

}  // namespace brix::crypto
