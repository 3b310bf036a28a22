/*
 * Checks a SHA-256 digest against a manifest's hex text; the file variant hashes the file itself
 * and hands the result to the same check, so both report a malformed or differing digest in the
 * same words.
 */
#include "services/ota/bundle_digest.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crypto/sha256_stream.hpp"
#include "error/errno_text.hpp"
#include "platform/unique_fd.hpp"
#include "text/hex.hpp"

namespace brix::ota {

std::expected<void, std::string> verify_bundle_sha256(const Sha256& actual, std::string_view expected_hex) {
    // The length is checked first: 64 digits decode to the 32 bytes that the memcmp below reads.
    const auto expected = expected_hex.size() == 64 ? text::hex_decode(expected_hex) : std::nullopt;
    if (!expected)
        return std::unexpected(
            fmt::format("manifest bundle_sha256 is not 64 hex chars (got {} chars)", expected_hex.size()));
    // Comparing bytes rather than text makes upper and lower case hex equal.
    if (std::memcmp(expected->data(), actual.data(), actual.size()) != 0)
        return std::unexpected(
            fmt::format("bundle sha256 mismatch: manifest={} actual={}", expected_hex, text::hex_lower(actual)));
    return {};
}

std::expected<void, std::string> verify_bundle_file_sha256(const std::filesystem::path& file,
                                                           std::string_view expected_hex) {
    const auto failed = [&](int error) {
        return std::unexpected(fmt::format("read {}: {}", file.string(), errno_text(error)));
    };
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failed(errno);
    crypto::Sha256Stream digest;
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        // A signal may interrupt a read before it delivers anything, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    return verify_bundle_sha256(digest.finish(), expected_hex);
}

}  // namespace brix::ota
