// The lines of last_panic.log, the record of fatal errors that the next start copies into the
// application log. Writing is safe on any thread, also while the process is being torn down:
// no lock, no buffering, one write per line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "clock/clock.hpp"

namespace brix::panic {

// A record file larger than this is started afresh by the next record.
inline constexpr std::uintmax_t kMaxRecordFileBytes = 64 * 1024;
// The message of a fatal error that carries no text.
inline constexpr std::string_view kNonStringPayload = "<non-string panic payload>";

// "{time} {file}:{line} {message}\n". Line breaks inside the message become blanks, so one fatal
// error is always one line, and invalid UTF-8 is repaired, so the file always reads back as text.
std::string format_panic_record(Clock::System time, std::source_location where, std::string_view message);

// Appends the line (created 0666 before the umask when missing), emptying a file that has grown
// past kMaxRecordFileBytes first. Failures are ignored: the record is best effort.
void write_panic_record(const std::filesystem::path& file, std::string_view line);

}  // namespace brix::panic
