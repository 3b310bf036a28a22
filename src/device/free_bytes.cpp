/*
 * Multiplies the blocks open to unprivileged users by the fragment size, the unit they are counted
 * in.
 */
#include "device/free_bytes.hpp"

#include <sys/statvfs.h>

namespace brix::device {

std::optional<std::uint64_t> free_bytes(int fd) {
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace brix::device
