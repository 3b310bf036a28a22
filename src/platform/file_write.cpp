/*
 * Writes buffers and whole files with plain system calls, and reports which step failed along with
 * its errno. write_file either writes to the path directly or goes through replace, which fills a
 * temporary file, renames it and syncs the directory. Both paths share write_new_contents, and it
 * in turn relies on write_all, as copy_all does. The order in replace matters: data reaches the
 * disk before the rename makes it visible.
 */
#include "platform/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace brix::platform {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::unexpected<WriteFileError> failed(WriteStep step, std::error_code error) {
    return std::unexpected(WriteFileError{step, error});
}

std::expected<void, WriteFileError> fill(int fd, std::string_view bytes, bool sync) {
    if (auto written = write_all(fd, bytes); !written) return failed(WriteStep::kWrite, written.error());
    if (sync && ::fsync(fd) != 0) return failed(WriteStep::kSync, last_error());
    return {};
}

// Creates the file, writes the bytes and, with sync, puts them on disk. The close is checked: it
// can report a write the kernel could not finish.
std::expected<void, WriteFileError> write_new_contents(const std::filesystem::path& path, std::string_view bytes,
                                                       int flags, mode_t mode, bool sync) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
    if (fd < 0) return failed(WriteStep::kCreate, last_error());
    // The result is stored before the close, so a failing close cannot overwrite the errno of an
    // earlier failure, which is the one reported.
    const auto filled = fill(fd, bytes, sync);
    const auto closed = ::close(fd) == 0 ? std::error_code() : last_error();
    if (!filled) return filled;
    if (closed) return failed(WriteStep::kWrite, closed);
    return {};
}

std::expected<void, WriteFileError> replace(const std::filesystem::path& target, std::string_view bytes,
                                            const WriteFileOptions& options) {
    const auto dir = target.parent_path();
    // Staying in the target's directory keeps both names on one filesystem in the usual case;
    // rename cannot cross between two.
    const auto temporary = dir / options.replace_through;
    ::unlink(temporary.c_str());
    const auto discard = [&](WriteFileError error) {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    // O_EXCL refuses a name that reappeared after the unlink, and a symbolic link there is not
    // followed.
    if (auto written = write_new_contents(temporary, bytes, O_EXCL, options.mode, true); !written) {
        return discard(written.error());
    }
    if (options.before_rename) options.before_rename();
    // The error is captured as an argument, before the unlink in discard can change errno.
    if (::rename(temporary.c_str(), target.c_str()) != 0) return discard({WriteStep::kRename, last_error()});
    // A bare file name has an empty parent, which open would reject, so the current directory is
    // synced. On failure nothing is discarded: the temporary name is already gone and the target
    // holds the new bytes.
    if (auto synced = sync_directory(dir.empty() ? "." : dir); !synced) {
        return failed(WriteStep::kSyncDirectory, synced.error());
    }
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return std::unexpected(last_error());
        if (wrote == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

std::expected<void, std::error_code> copy_all(int from, int to, std::uint64_t max_bytes) {
    char buffer[64 * 1024];
    for (std::uint64_t copied = 0;;) {
        // One byte past the bound is asked for, to tell a file that ends at it from one that goes
        // on; a read that brings it is not written.
        const std::uint64_t room = max_bytes - copied;
        // With max_bytes 10, the first read asks for 11. A 10-byte file yields 10, then room is 0,
        // one byte is asked for and the end is found; an 11-byte file yields 11 and fails
        // unwritten. The added one still fits the buffer, as room is below its size.
        const std::size_t wanted = room < sizeof buffer ? static_cast<std::size_t>(room) + 1 : sizeof buffer;
        const ssize_t got = ::read(from, buffer, wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(last_error());
        if (got == 0) return {};
        if (static_cast<std::uint64_t>(got) > room)
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        if (auto written = write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))); !written)
            return written;
        copied += static_cast<std::uint64_t>(got);
    }
}

std::expected<void, WriteFileError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                               const WriteFileOptions& options) {
    if (!options.replace_through.empty()) return replace(path, bytes, options);
    // Without `exclusive`, an existing file is emptied first and keeps its permissions, as the
    // mode applies only on creation.
    return write_new_contents(path, bytes, options.exclusive ? O_EXCL : O_TRUNC, options.mode, options.sync);
}

std::expected<void, std::error_code> sync_directory(const std::filesystem::path& dir) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace brix::platform
