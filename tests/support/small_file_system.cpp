/*
 * Runs a callback on a thread that has a size-limited tmpfs mounted for itself, with helpers that
 * fill a file system and read its free space.
 */
#include "support/small_file_system.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

namespace brix::test {

std::string on_small_file_system(const std::filesystem::path& dir, std::uint64_t bytes,
                                 const std::function<void()>& body) {
    std::string refused;
    // unshare moves only the calling thread, so the test's other threads keep their mounts; the
    // join lets the lambda use the caller's locals by reference.
    std::thread([&] {
        std::filesystem::create_directories(dir);
        const auto options = "size=" + std::to_string(bytes);
        // Mounts turn private before the tmpfs is added, or shared propagation could carry it
        // outside the namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            refused = std::string("no tmpfs of the test's own: ") + std::strerror(errno);
            return;
        }
        body();
    }).join();
    return refused;
}

void fill_file_system(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Large blocks first, then single bytes for what is left of the last page.
    static const std::string block(1 << 20, 'x');
    // Sizes run 1 MiB, 65536, 4096, 256, 16, 1; a short or failed write moves on to the next.
    for (std::size_t size = block.size(); size > 0; size /= 16) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

std::uint64_t free_bytes(const std::filesystem::path& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return 0;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace brix::test
