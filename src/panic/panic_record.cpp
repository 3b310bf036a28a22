/*
 * Turns a fatal error into one line of text and adds it to a file of limited size through plain
 * system calls.
 */
#include "panic/panic_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "clock/rfc3339.hpp"
#include "text/utf8.hpp"

namespace brix::panic {

std::string format_panic_record(Clock::System time, std::source_location where, std::string_view message) {
    std::string one_line = text::to_valid_utf8(message);
    // Each break character becomes its own blank, so "\r\n" leaves two.
    std::replace_if(
        one_line.begin(), one_line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return fmt::format("{} {}:{} {}\n", format_rfc3339_utc(time), where.file_name(), where.line(), one_line);
}

void write_panic_record(const std::filesystem::path& file, std::string_view line) {
    struct stat info {};
    // The size is checked before the write: a file of exactly 65536 bytes still takes a line, and
    // the record after that empties it. A missing file counts as not too big.
    const bool too_big =
        ::stat(file.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > kMaxRecordFileBytes;
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (too_big ? O_TRUNC : O_APPEND);
    const int fd = ::open(file.c_str(), mode, 0666);
    if (fd < 0) return;
    // One write for the whole line, so records of threads failing at once do not interleave.
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace brix::panic
