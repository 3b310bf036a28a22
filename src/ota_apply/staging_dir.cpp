#include "ota_apply/staging_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "error/errno_text.hpp"
#include "platform/file_write.hpp"
#include "services/ota/version.hpp"
#include "text/strings.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

constexpr std::size_t kMaxPendingBytes = 4096;
// Deeper than any bundle's tree; a deeper one is left for the next removal rather than recursed into.
constexpr int kMaxRemovalDepth = 16;
// A file this large whose blocks hold less than half of it is sparse: not a file the server wrote.
constexpr std::uint64_t kSparseCheckFrom = 1 << 20;

// The regular file `name` in dir, opened without following a link and without blocking on a
// FIFO, and checked before any byte is read.
std::expected<UniqueFd, std::string> open_staged_file(int dir, const std::string& name, const std::string& shown,
                                                      std::uint64_t max_bytes) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(fmt::format("open {}: {}", shown, errno_text()));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(fmt::format("stat {}: {}", shown, errno_text()));
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", shown));
    if (info.st_nlink != 1) return std::unexpected(fmt::format("{} has more than one link", shown));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_bytes) return std::unexpected(fmt::format("{} is larger than {} bytes", shown, max_bytes));
    if (size >= kSparseCheckFrom && static_cast<std::uint64_t>(info.st_blocks) * 512 < size / 2)
        return std::unexpected(fmt::format("{} is a sparse file", shown));
    return fd;
}

// Unlinks `name` in dir, a whole directory tree included, through descriptors only.
void remove_entry(int dir, const char* name, int depth) {
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR && errno != EPERM) return;
    if (depth >= kMaxRemovalDepth) return;
    const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return;
    // closedir closes sub.
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(sub), ::closedir);
    if (!entries) {
        ::close(sub);
        return;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::string_view child = entry->d_name;
        if (child != "." && child != "..") remove_entry(sub, entry->d_name, depth + 1);
    }
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

}  // namespace

std::expected<StagingDir, std::string> StagingDir::open(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fmt::format("open {}: {}", path.string(), errno_text()));
    return StagingDir(path, std::move(fd));
}

std::expected<std::string, std::string> StagingDir::pending_version() const {
    const auto marker = (path_ / "PENDING").string();
    auto fd = open_staged_file(fd_.get(), "PENDING", marker, kMaxPendingBytes);
    if (!fd) return std::unexpected(fd.error());
    std::string text(kMaxPendingBytes, '\0');
    const ssize_t got = ::read(fd->get(), text.data(), text.size());
    if (got < 0) return std::unexpected(fmt::format("read {}: {}", marker, errno_text()));
    text.resize(static_cast<std::size_t>(got));
    const fs::path named(std::string(text::trim(text)));
    const auto version = named.filename().string();
    if (named.parent_path() != path_ || !ota::parse_version(version) || version != text::trim(version))
        return std::unexpected(
            fmt::format("{} does not name a version's directory right below {}", marker, path_.string()));
    return version;
}

std::expected<UniqueFd, std::string> StagingDir::open_version(const std::string& version) const {
    UniqueFd dir(::openat(fd_.get(), version.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(fmt::format("open {}: {}", (path_ / version).string(), errno_text()));
    return dir;
}

std::expected<void, std::string> StagingDir::copy_out(const std::string& version, const std::string& name,
                                                      const fs::path& to, std::uint64_t max_bytes) const {
    const auto dir = open_version(version);
    if (!dir) return std::unexpected(dir.error());
    const auto shown = (path_ / version / name).string();
    const auto in = open_staged_file(dir->get(), name, shown, max_bytes);
    if (!in) return std::unexpected(in.error());
    const UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(fmt::format("create {}: {}", to.string(), errno_text()));
    if (auto copied = platform::copy_all(in->get(), out.get(), max_bytes); !copied)
        return std::unexpected(fmt::format("copy {}: {}", shown, copied.error().message()));
    if (::fsync(out.get()) != 0) return std::unexpected(fmt::format("sync {}: {}", to.string(), errno_text()));
    return {};
}

void StagingDir::write_commit(const std::string& version) const {
    const auto dir = open_version(version);
    struct stat owner {};
    if (!dir || ::fstat(dir->get(), &owner) != 0) return;
    remove_entry(dir->get(), "COMMIT", 0);
    const UniqueFd commit(::openat(dir->get(), "COMMIT", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (commit) (void)::fchown(commit.get(), owner.st_uid, owner.st_gid);
}

void StagingDir::remove_pending() const {
    remove_entry(fd_.get(), "PENDING", 0);
}

void StagingDir::remove_version(const std::string& version) const {
    if (ota::parse_version(version)) remove_entry(fd_.get(), version.c_str(), 0);
}

std::vector<std::string> StagingDir::committed_versions() const {
    std::vector<std::string> versions;
    const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return versions;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(fd), ::closedir);
    if (!entries) {
        ::close(fd);
        return versions;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::string name = entry->d_name;
        if (!ota::parse_version(name)) continue;
        const auto dir = open_version(name);
        struct stat info {};
        if (dir && ::fstatat(dir->get(), "COMMIT", &info, AT_SYMLINK_NOFOLLOW) == 0) versions.push_back(name);
    }
    return versions;
}

}  // namespace brix::ota_apply
