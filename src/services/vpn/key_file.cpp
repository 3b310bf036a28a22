#include "services/vpn/key_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace brix::vpn {
namespace {

std::string system_error(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        if (wrote == 0) return std::unexpected("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> write_key_file(const std::filesystem::path& key_file, std::string_view key) {
    const auto temporary = key_file.string() + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return std::unexpected(
                fmt::format("open {} failed: {} \u2014 the staging directory {} is missing. It is created at boot by "
                            "/etc/tmpfiles.d/zub.conf; on an upgraded image run `sudo systemd-tmpfiles --create "
                            "/etc/tmpfiles.d/zub.conf` once to materialise it without rebooting.",
                            temporary, system_error(error), key_file.parent_path().string()));
        }
        return std::unexpected(fmt::format("open {} failed: {}", temporary, system_error(error)));
    }
    const auto fail = [&](std::string text) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(text));
    };
    if (auto written = write_all(fd, key); !written) {
        return fail(fmt::format("write {} failed: {}", temporary, written.error()));
    }
    if (::fsync(fd) != 0) return fail(fmt::format("sync {} failed: {}", temporary, system_error(errno)));
    ::close(fd);
    if (::rename(temporary.c_str(), key_file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(
            fmt::format("rename {} -> {} failed: {}", temporary, key_file.string(), system_error(error)));
    }
    return {};
}

}  // namespace brix::vpn
