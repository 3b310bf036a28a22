/*
 * Describes the current logo from what is on disk at the time of the call, keeping nothing between
 * calls. branding_info takes the path from find_custom_logo, then joins modification time, size
 * and digest_prefix into the version tag at the end of the URL. Because the content is digested
 * too, a replacement of the same size and timestamp still gets a new tag. The price is that the
 * whole logo file is read on each call.
 */
#include "services/branding/branding_info.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

namespace brix::branding {
namespace {

// A time before 1970 becomes 0, since a negative second count cast to unsigned would wrap to a
// huge value. Otherwise 2 s and 5 ns give 2000000005.
std::uint64_t nanoseconds_since_epoch(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

struct DigestFreer {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The first 8 bytes of the file's SHA-256 digest in lowercase hex; nothing when it cannot be read.
std::optional<std::string> digest_prefix(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, DigestFreer> ctx(EVP_MD_CTX_new());
    // From here on a failure only clears ok instead of returning, so that the descriptor is closed
    // on every path.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::array<unsigned char, 65536> buffer;
    while (ok) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is simply tried again. A result of 0 is the end of the
        // file and leaves ok true; any other error clears it, so a partly read file never yields a
        // digest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length < 8) return std::nullopt;
    std::string hex;
    // Two digits per byte, zero-padded, so the prefix is always 16 characters long.
    for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace

std::filesystem::path branding_dir(const std::filesystem::path& data_dir) {
    return data_dir / "branding";
}

std::optional<std::filesystem::path> find_custom_logo(const std::filesystem::path& dir) {
    for (const auto name : {kPngLogoName, kJpegLogoName}) {
        auto path = dir / name;
        // With an error code, a missing directory or a failed lookup counts as "not there" and the
        // next name is tried, where the other overload would throw.
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

BrandingInfo branding_info(const std::filesystem::path& dir) {
    BrandingInfo info;
    const auto logo = find_custom_logo(dir);
    if (!logo) {
        info.logo_url = kDefaultLogoUrl;
        return info;
    }
    info.custom_logo = true;

    struct stat st {};
    if (::stat(logo->c_str(), &st) == 0) {
        info.updated_at_unix = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    }

    // Read again: the tag must describe the file whose content is digested.
    std::string tag;
    struct stat again {};
    const auto digest = ::stat(logo->c_str(), &again) == 0 ? digest_prefix(*logo) : std::nullopt;
    if (digest) {
        // A 2048-byte file modified at exactly 1700000000 s gives "1700000000000000000-2048-"
        // followed by the 16 hex digits.
        tag = fmt::format("{}-{}-{}", nanoseconds_since_epoch(again), again.st_size, *digest);
    } else if (info.updated_at_unix) {
        // Without a digest, the whole seconds from the first stat serve as the tag.
        tag = std::to_string(*info.updated_at_unix);
    } else {
        tag = "custom";
    }
    info.logo_url = std::string(kLogoUrlPrefix) + tag;
    return info;
}

}  // namespace brix::branding
