#include "services/ota/unpack_bundle.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "device/space_floors.hpp"
#include "error/errno_text.hpp"
#include "platform/file_write.hpp"
#include "platform/path_inside.hpp"
#include "platform/unique_fd.hpp"
#include "text/c_text.hpp"

namespace brix::ota {
namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

using platform::UniqueFd;

// What the bundle may still write: the smaller of the configured bound and the staging file
// system's free space, taken at the start. Each entry's declared size is checked against it
// before writing, and every block while writing, so neither a lying header nor a well-formed
// bundle of zeros can fill the disk.
class UnpackBudget {
public:
    UnpackBudget(std::uint64_t max_bytes, int staging_dir) : left_(max_bytes), limit_(max_bytes) {
        if (const auto usable = usable_bytes(staging_dir); usable && *usable < left_) {
            left_ = limit_ = *usable;
            by_free_space_ = true;
        }
    }

    // An entry's declared size, checked before any of it is written. Past the size bound the
    // bundle is at fault; past the free space the device is.
    std::expected<void, UpdateFailure> fits(std::uint64_t bytes) const {
        if (bytes <= left_) return {};
        if (by_free_space_)
            return std::unexpected(UpdateFailure{
                FaultKind::kNoSpace,
                fmt::format("bundle unpacks to more than the {} bytes free on the staging file system — refusing "
                            "to unpack",
                            limit_)});
        return std::unexpected(UpdateFailure{
            FaultKind::kRelease,
            fmt::format("bundle unpacks to more than {} bytes (the size bound) — refusing to unpack", limit_)});
    }
    std::expected<void, UpdateFailure> take(std::uint64_t bytes) {
        auto room = fits(bytes);
        if (room) left_ -= bytes;
        return room;
    }

private:
    // What the file system has free above the unpack's floor, which leaves the later writers
    // (the trial's database copy, the database itself) their room; nothing when it cannot be told.
    static std::optional<std::uint64_t> usable_bytes(int dir) {
        struct statvfs fs {};
        if (::fstatvfs(dir, &fs) != 0) return std::nullopt;
        const auto free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        const auto floor = device::space_floor(device::SpaceWriter::kUpdateUnpack);
        return free > floor ? free - floor : 0;
    }

    std::uint64_t left_;
    std::uint64_t limit_;
    bool by_free_space_ = false;
};

std::unexpected<UpdateFailure> release_fault(std::string text) {
    return std::unexpected(UpdateFailure{FaultKind::kRelease, std::move(text)});
}

std::unexpected<UpdateFailure> device_fault(int error) {
    return std::unexpected(UpdateFailure{device_fault_of(error), errno_text(error)});
}

// The path's components without "." and empty ones; nothing when one of them is "..".
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

std::string kind_name(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) return "hard link";
    switch (archive_entry_filetype(entry)) {
        case AE_IFLNK:
            return "symlink";
        case AE_IFCHR:
            return "character device";
        case AE_IFBLK:
            return "block device";
        case AE_IFIFO:
            return "fifo";
        case AE_IFSOCK:
            return "socket";
        default:
            return "unknown";
    }
}

// Opens (creating when missing) each directory below root in turn, never through a link.
// A name that is taken by something else than a directory (a file of the bundle) is the bundle's
// fault; any other failure the device's.
std::expected<UniqueFd, UpdateFailure> open_directories(int root, std::span<const std::string> names, mode_t mode) {
    UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!dir) return device_fault(errno);
    for (const auto& name : names) {
        if (::mkdirat(dir.get(), name.c_str(), mode) != 0 && errno != EEXIST) return device_fault(errno);
        UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && (errno == ENOTDIR || errno == ELOOP)) return release_fault(errno_text(errno));
        if (!next) return device_fault(errno);
        dir = std::move(next);
    }
    return dir;
}

// What the archive reader refused: the bundle's fault, unless reading its file failed.
std::unexpected<UpdateFailure> archive_fault(archive* reader, std::string_view prefix = "") {
    auto text = std::string(prefix) + std::string(text::c_text(archive_error_string(reader)));
    if (archive_errno(reader) == EIO) return std::unexpected(UpdateFailure{FaultKind::kIo, std::move(text)});
    return release_fault(std::move(text));
}

// Writes the entry's data as the archive gives it, block by block. A block that starts past what
// is written, or data that ends short of the declared size, leaves a hole: a sparse entry, which
// reads back as its whole declared size with the holes filled, so a few kilobytes of tar could
// fill the disk. No bundle has a reason to carry one.
std::expected<void, UpdateFailure> write_file(archive* reader, archive_entry* entry, int dir, const std::string& name,
                                              mode_t mode, UnpackBudget& budget) {
    constexpr std::string_view kSparse = "sparse file — refusing to unpack";
    UniqueFd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out && (errno == EISDIR || errno == ELOOP)) return release_fault(errno_text(errno));
    if (!out) return device_fault(errno);
    la_int64_t written = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int got = archive_read_data_block(reader, &block, &size, &offset);
        if (got == ARCHIVE_EOF) break;
        if (got != ARCHIVE_OK) return archive_fault(reader);
        if (offset != written) return release_fault(std::string(kSparse));
        if (auto room = budget.take(size); !room) return room;
        if (auto wrote = platform::write_all(out.get(), {static_cast<const char*>(block), size}); !wrote)
            return device_fault(wrote.error().value());
        written += static_cast<la_int64_t>(size);
    }
    if (archive_entry_size_is_set(entry) != 0 && written != archive_entry_size(entry))
        return release_fault(std::string(kSparse));
    // Set after writing, so the umask plays no part and an overwritten file takes the new mode.
    if (::fchmod(out.get(), mode) != 0) return device_fault(errno);
    return {};
}

std::expected<void, UpdateFailure> extract(archive* reader, archive_entry* entry, int root,
                                           const std::vector<std::string>& parts, UnpackBudget& budget) {
    const mode_t mode = archive_entry_perm(entry) & 0777;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
        auto dir = open_directories(root, parts, 0755);
        if (!dir) return std::unexpected(dir.error());
        if (!parts.empty() && ::fchmod(dir->get(), mode) != 0) return device_fault(errno);
        return {};
    }
    auto parent = open_directories(root, std::span(parts).first(parts.size() - 1), 0755);
    if (!parent) return std::unexpected(parent.error());
    if (archive_entry_size_is_set(entry) != 0) {
        if (auto room = budget.fits(static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)));
            !room)
            return room;
    }
    return write_file(reader, entry, parent->get(), parts.back(), mode, budget);
}

}  // namespace

std::expected<void, UpdateFailure> unpack_bundle(const std::filesystem::path& bundle,
                                                 const std::filesystem::path& staging_dir, std::uint64_t max_bytes) {
    std::error_code ec;
    const auto root_path = std::filesystem::canonical(staging_dir, ec);
    if (ec)
        return std::unexpected(
            UpdateFailure{device_fault_of(ec.value()),
                          fmt::format("canonicalize staging {}: {}", staging_dir.string(), ec.message())});
    const UniqueFd root(::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return std::unexpected(
            UpdateFailure{device_fault_of(errno),
                          fmt::format("canonicalize staging {}: {}", staging_dir.string(), errno_text(errno))});

    UnpackBudget budget(max_bytes, root.get());
    // Only tar and xz: the catch-all readers would also take other formats and run external filters.
    const std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader)
        return std::unexpected(UpdateFailure{FaultKind::kIo, "bad tar entry: archive reader could not be made"});
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_xz(reader.get());
    if (archive_read_open_filename(reader.get(), bundle.c_str(), 1 << 16) != ARCHIVE_OK)
        return archive_fault(reader.get(), "bad tar entry: ");

    std::set<std::vector<std::string>> unpacked;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next < ARCHIVE_WARN) return archive_fault(reader.get(), "bad tar entry: ");
        const char* raw_name = archive_entry_pathname(entry);
        if (raw_name == nullptr || *raw_name == '\0') return release_fault("bad tar entry: empty path");
        const std::string name = raw_name;
        const auto parts = name.starts_with('/') ? std::nullopt : safe_components(name);
        if (!parts)
            return release_fault(
                fmt::format("bundle entry {} has absolute or parent-dir component — refusing to unpack", name));
        const bool regular = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
        if (!regular && archive_entry_filetype(entry) != AE_IFDIR)
            return release_fault(
                fmt::format("bundle entry {} has disallowed type {} — refusing to unpack", name, kind_name(entry)));
        // "./" and the like name the staging directory itself.
        if (parts->empty() && regular) return release_fault(fmt::format("unpack entry {}: not a file name", name));
        // A second entry of one name would replace what the first unpacked ("./" is the staging
        // directory itself, not a member).
        if (!parts->empty() && !unpacked.insert(*parts).second)
            return release_fault(fmt::format("bundle entry {} appears twice — refusing to unpack", name));
        if (auto extracted = extract(reader.get(), entry, root.get(), *parts, budget); !extracted)
            return std::unexpected(UpdateFailure{extracted.error().kind,
                                                 fmt::format("unpack entry {}: {}", name, extracted.error().text)});
        const auto resolved = std::filesystem::canonical(root_path / name, ec);
        if (!ec && resolved != root_path && !lies_inside(resolved, root_path))
            return release_fault(fmt::format("bundle entry {} resolved outside staging ({}) — refusing to continue",
                                             name, resolved.string()));
    }
    return {};
}

}  // namespace brix::ota
