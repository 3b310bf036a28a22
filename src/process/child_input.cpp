#include "process/child_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brix::services {

std::expected<void, ProcessError> write_stdin_and_close(Child& child, std::string_view bytes) {
    const int fd = child.stdin_fd();
    if (fd < 0)
        return std::unexpected(
            ProcessError{std::make_error_code(std::errc::bad_file_descriptor), std::strerror(EBADF)});
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            child.close_stdin();
            return std::unexpected(ProcessError{std::error_code(error, std::system_category()), std::strerror(error)});
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    child.close_stdin();
    return {};
}

}  // namespace brix::services
