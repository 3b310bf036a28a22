/*
 * Gives root access to a directory tree that another account can change at any moment.
 * StagingDir::open walks to the directory, checks its owner and keeps the descriptor; the other
 * methods start from that descriptor, and path_ serves for error texts and for comparing what
 * PENDING says. Reads go through open_staged_file, which checks the opened file itself, and
 * removals through remove_entry. The usual path is pending_version for the name, copy_out for the
 * files, then write_commit, whose mark committed_versions later looks for. Removals and the commit
 * mark report no errors.
 */
#include "ota_apply/staging_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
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

// Also the size of the read buffer in pending_version, so a file that passes the check fits in it.
constexpr std::size_t kMaxPendingBytes = 4096;
// Deeper than any bundle's tree; a deeper one is left for the next removal rather than recursed into.
constexpr int kMaxRemovalDepth = 16;
// A file this large whose blocks hold less than half of it is sparse: not a file the server wrote.
constexpr std::uint64_t kSparseCheckFrom = 1 << 20;

// An opened file with the state it had when checked, kept so that copy_out can compare it after
// the copy.
struct StagedFile {
    UniqueFd fd;
    struct stat checked;
};

// The regular file `name` in dir, opened without following a link and without blocking on a
// FIFO, and checked before any byte is read.
std::expected<StagedFile, std::string> open_staged_file(int dir, const std::string& name, const std::string& shown,
                                                        std::uint64_t max_bytes) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(fmt::format("open {}: {}", shown, errno_text()));
    struct stat info {};
    // Asks the descriptor, not the name: a file swapped in under that name afterwards is neither
    // checked nor read.
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(fmt::format("stat {}: {}", shown, errno_text()));
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", shown));
    // A count of 0, a file unlinked since it was opened, is refused here too.
    if (info.st_nlink != 1) return std::unexpected(fmt::format("{} has more than one link", shown));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_bytes) return std::unexpected(fmt::format("{} is larger than {} bytes", shown, max_bytes));
    // st_blocks counts units of 512 bytes. A file of 4 MiB needs at least 4096 of them, half its
    // size; with 4095 it is refused.
    if (size >= kSparseCheckFrom && static_cast<std::uint64_t>(info.st_blocks) * 512 < size / 2)
        return std::unexpected(fmt::format("{} is a sparse file", shown));
    return StagedFile{std::move(fd), info};
}

// The change time is compared because a file's owner can set the modification time back but not
// this one. The access time is left out, since the copy's own reading may move it.
bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The directory at path, reached one component at a time without following a link at any.
std::expected<UniqueFd, std::string> open_without_links(const fs::path& path) {
    UniqueFd dir(::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(fmt::format("open {}: {}", path.string(), errno_text()));
    fs::path reached = path.root_path();
    for (const auto& component : path.relative_path()) {
        // A path ending in a slash yields an empty last component.
        if (component.empty()) continue;
        reached /= component;
        // O_PATH with O_NOFOLLOW opens a link itself, which fstat then shows.
        UniqueFd next(::openat(dir.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        // The type is read from the descriptor just opened, so what is tested is what the next
        // step starts from.
        if (!next || ::fstat(next.get(), &info) != 0)
            return std::unexpected(fmt::format("open {}: {}", path.string(), errno_text()));
        if (S_ISLNK(info.st_mode))
            return std::unexpected(fmt::format("open {}: {} is a link", path.string(), reached.string()));
        if (!S_ISDIR(info.st_mode))
            return std::unexpected(fmt::format("open {}: {} is not a directory", path.string(), reached.string()));
        // The next lookup starts in the directory just checked, so replacing an earlier component
        // by a link no longer has any effect.
        dir = std::move(next);
    }
    // An O_PATH descriptor cannot be used to list a directory, so the same directory is opened
    // again for reading through ".".
    UniqueFd opened(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) return std::unexpected(fmt::format("open {}: {}", path.string(), errno_text()));
    return opened;
}

// The account the staging directory must belong to: the service's user, or the caller.
std::expected<uid_t, std::string> service_uid(const std::string& user) {
    if (user.empty()) return ::geteuid();
    passwd entry{};
    passwd* found = nullptr;
    std::string buffer(16384, '\0');
    // An unknown user is not an error to getpwnam_r: it returns 0 and leaves found null, so both
    // are tested.
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::unexpected(fmt::format("no user {} to own the staging directory", user));
    return found->pw_uid;
}

// Unlinks `name` in dir, a whole directory tree included, through descriptors only.
void remove_entry(int dir, const char* name, int depth) {
    // Tried first on whatever has the name, so files, FIFOs and links go without being opened. A
    // name already gone counts as done.
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
    // Linux answers EISDIR for a directory, POSIX allows EPERM; another error means the entry is
    // left where it is.
    if (errno != EISDIR && errno != EPERM) return;
    // The first call has depth 0. A directory met at depth 16 stays, and the directories above it
    // then stay too, because they are not empty.
    if (depth >= kMaxRemovalDepth) return;
    const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return;
    // closedir closes sub.
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(sub), ::closedir);
    // fdopendir takes over the descriptor only when it succeeds, so after a failure it has to be
    // closed by hand.
    if (!entries) {
        ::close(sub);
        return;
    }
    // sub stays valid for the calls below as long as entries lives.
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::string_view child = entry->d_name;
        if (child != "." && child != "..") remove_entry(sub, entry->d_name, depth + 1);
    }
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

}  // namespace

std::expected<StagingDir, std::string> StagingDir::open(const ApplySetup& setup) {
    const auto path = setup.settings.updates_dir / "staging";
    const auto owner = service_uid(setup.service_user);
    if (!owner) return std::unexpected(owner.error());
    auto fd = open_without_links(path);
    if (!fd) return std::unexpected(fd.error());
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return std::unexpected(fmt::format("stat {}: {}", path.string(), errno_text()));
    // Only the staging directory's own owner is tested, on the descriptor the object then keeps,
    // so the directory checked is the one used.
    if (info.st_uid != *owner)
        return std::unexpected(fmt::format("{} belongs to uid {}, not to the service's user (uid {})", path.string(),
                                           info.st_uid, *owner));
    return StagingDir(path, std::move(*fd));
}

std::expected<std::string, std::string> StagingDir::pending_version() const {
    const auto marker = (path_ / "PENDING").string();
    auto file = open_staged_file(fd_.get(), "PENDING", marker, kMaxPendingBytes);
    if (!file) return std::unexpected(file.error());
    std::string text(kMaxPendingBytes, '\0');
    // One read of at most 4096 bytes: a file that grew after its check is cut there.
    const ssize_t got = ::read(file->fd.get(), text.data(), text.size());
    if (got < 0) return std::unexpected(fmt::format("read {}: {}", marker, errno_text()));
    text.resize(static_cast<std::size_t>(got));
    const fs::path named(std::string(text::trim(text)));
    const auto version = named.filename().string();
    // The parent is compared as text, without resolving anything: with staging at /u/staging,
    // "/u/staging/.." before the name is refused, and so is a trailing slash. The last test
    // refuses a name that itself begins with a blank, which trimming the whole path does not
    // remove.
    if (named.parent_path() != path_ || !ota::parse_version(version) || version != text::trim(version))
        return std::unexpected(
            fmt::format("{} does not name a version's directory right below {}", marker, path_.string()));
    return version;
}

// O_NOFOLLOW guards only the last component, so version must be a single name without slashes, as
// pending_version returns it.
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
    // O_EXCL makes an existing `to` an error. When a later step fails, the new file stays behind,
    // perhaps incomplete.
    const UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(fmt::format("create {}: {}", to.string(), errno_text()));
    // At most the size checked: a file grown meanwhile fails the copy, one changed otherwise the
    // second look.
    const auto changed = [&] { return std::unexpected(fmt::format("{} changed while it was copied", shown)); };
    const auto copied = platform::copy_all(in->fd.get(), out.get(), static_cast<std::uint64_t>(in->checked.st_size));
    if (!copied && copied.error() == std::errc::file_too_large) return changed();
    if (!copied) return std::unexpected(fmt::format("copy {}: {}", shown, copied.error().message()));
    struct stat after {};
    if (::fstat(in->fd.get(), &after) != 0) return std::unexpected(fmt::format("stat {}: {}", shown, errno_text()));
    // Catches a rewrite in place that left the size alone, which the byte limit cannot notice.
    if (!same_file_state(in->checked, after)) return changed();
    if (::fsync(out.get()) != 0) return std::unexpected(fmt::format("sync {}: {}", to.string(), errno_text()));
    return {};
}

void StagingDir::write_commit(const std::string& version) const {
    const auto dir = open_version(version);
    struct stat owner {};
    if (!dir || ::fstat(dir->get(), &owner) != 0) return;
    remove_entry(dir->get(), "COMMIT", 0);
    // If something takes the name again after the removal, O_EXCL makes the creation fail instead
    // of opening it. The file stays empty: its presence is the whole message.
    const UniqueFd commit(::openat(dir->get(), "COMMIT", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (commit) (void)::fchown(commit.get(), owner.st_uid, owner.st_gid);
}

void StagingDir::remove_pending() const {
    remove_entry(fd_.get(), "PENDING", 0);
}

void StagingDir::remove_version(const std::string& version) const {
    // Text that does not parse as a version removes nothing.
    if (ota::parse_version(version)) remove_entry(fd_.get(), version.c_str(), 0);
}

std::vector<std::string> StagingDir::committed_versions() const {
    std::vector<std::string> versions;
    // Opened anew rather than duplicated: a duplicate would share its reading position with fd_,
    // and a second listing would begin where the first ended.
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
        // Whatever bears the name counts, even a dangling link, as it is not followed. The list is
        // complete before the caller removes anything.
        if (dir && ::fstatat(dir->get(), "COMMIT", &info, AT_SYMLINK_NOFOLLOW) == 0) versions.push_back(name);
    }
    return versions;
}

}  // namespace brix::ota_apply
