/*
 * Wraps one OpenSSL digest context that the constructor starts, update feeds and finish closes,
 * each throwing when OpenSSL reports failure.
 */
#include "crypto/sha256_stream.hpp"

#include <stdexcept>

#include <openssl/evp.h>

namespace brix::crypto {

// Defined here because the header only forward-declares the context type.
void Sha256Stream::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 context could not be set up");
}

Sha256Stream::~Sha256Stream() = default;

// Where the data is split does not matter: "ab" then "c" gives the digest of "abc".
void Sha256Stream::update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::array<unsigned char, 32> Sha256Stream::finish() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 final failed");
    return digest;
}

}  // namespace brix::crypto
