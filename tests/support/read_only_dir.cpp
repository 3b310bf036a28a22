/*
 * Makes a directory refuse new entries by one of two means and later undoes the one it used. The
 * constructor tries the immutable attribute when running as root and otherwise, or if that fails,
 * sets permission bits; immutable_ tells the destructor which it was.
 */
#include "support/read_only_dir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace brix::test {
namespace {

bool set_immutable(const std::filesystem::path& dir, bool on) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Starts from the flags just read and changes one bit, so the directory's other attributes
        // stay as they were.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

}  // namespace

ReadOnlyDir::ReadOnlyDir(std::filesystem::path dir) : dir_(std::move(dir)) {
    immutable_ = ::geteuid() == 0 && set_immutable(dir_, true);
    if (!immutable_) {
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                               std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    }
}

ReadOnlyDir::~ReadOnlyDir() {
    if (immutable_) {
        set_immutable(dir_, false);
    } else {
        // Takes the overload that reports through an error code, since an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    }
}

// Tries it for real, because root on a file system without the attribute gets the permission bits,
// which do not stop root.
bool ReadOnlyDir::refuses_files() const {
    const auto probe = dir_ / ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
}

}  // namespace brix::test
