/*
 * Sends a child its complete standard input in one call and reports failures as error values.
 */
#include "process/child_input.hpp"

#include <cstring>

#include "error/errno_text.hpp"
#include "platform/file_write.hpp"

namespace brix::services {

std::expected<void, ProcessError> write_stdin_and_close(Child& child, std::string_view bytes) {
    const int fd = child.stdin_fd();
    if (fd < 0)
        return std::unexpected(ProcessError{std::make_error_code(std::errc::bad_file_descriptor), errno_text(EBADF)});
    const auto written = platform::write_all(fd, bytes);
    // Closed before the result is checked, so a failed write also leaves no open pipe behind.
    child.close_stdin();
    if (!written) return std::unexpected(ProcessError{written.error(), written.error().message()});
    return {};
}

}  // namespace brix::services
