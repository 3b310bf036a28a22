/*
 * Checks Ed25519 signatures with OpenSSL's one-shot verify call. Both public functions build the
 * key through public_key_of, so a key that ed25519_public_key_usable accepts also passes the key
 * step of ed25519_verify. Each call creates and frees its own OpenSSL objects, so calls share no
 * state here.
 */
#include "crypto/ed25519.hpp"

#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace brix::crypto {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key public_key_of(std::string_view bytes) {
    if (bytes.size() != 32) return nullptr;
    return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace

bool ed25519_public_key_usable(std::string_view public_key) {
    return public_key_of(public_key) != nullptr;
}

std::expected<void, std::string> ed25519_verify(std::string_view public_key, std::string_view message,
                                                std::string_view signature) {
    if (signature.size() != 64)
        return std::unexpected(fmt::format("signature error: expected 64 bytes, got {}", signature.size()));
    const auto key = public_key_of(public_key);
    if (!key) return std::unexpected("signature error: unusable public key");
    const std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; naming a digest here would
    // make the set-up fail.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::unexpected("signature error: verifier could not be set up");
    const int verified =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // OpenSSL returns 0 for a mismatch and can return a negative value for other errors, so only
    // exactly 1 counts as valid.
    if (verified != 1) return std::unexpected("signature error: verification equation was not satisfied");
    return {};
}

}  // namespace brix::crypto
