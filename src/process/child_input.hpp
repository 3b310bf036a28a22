// Handing a started child its whole standard input, for helpers that take secrets there rather
// than on their command line.
#pragma once

#include <expected>
#include <string_view>

#include "process/run_with_timeout.hpp"

namespace brix::services {

// Writes all the bytes to the child's standard-input pipe (retrying short writes and EINTR),
// then closes it so the child reads end of file. A closed pipe is an error value (SIGPIPE is
// ignored), as is a child spawned without Stdin::kPipe.
std::expected<void, ProcessError> write_stdin_and_close(Child& child, std::string_view bytes);

}  // namespace brix::services
