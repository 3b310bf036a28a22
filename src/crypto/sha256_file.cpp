/*
 * Feeds a file block by block into an OpenSSL digest and hex-encodes the result. A failed file or
 * OpenSSL call gives nothing, so the digest of a partly read file is not returned. The descriptor
 * and the context have owners that release them on every return path.
 */
#include "crypto/sha256_file.hpp"

#include <array>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "text/hex.hpp"

namespace brix::crypto {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct FdClose {
    int fd;
    ~FdClose() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
    const FdClose file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::array<unsigned char, kChunkBytes> chunk{};
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk.data(), chunk.size());
        // A signal can interrupt a read before it delivers data; nothing was consumed, so the read
        // is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
    // The buffer has room for OpenSSL's largest digest; only the 32 bytes SHA-256 wrote are
    // encoded.
    return text::hex_lower(std::span(digest.data(), length));
}

}  // namespace brix::crypto
