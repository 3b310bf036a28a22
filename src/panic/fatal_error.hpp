// Fatal errors: the ones that end start-up (status 101) and the ones that end a background
// thread. Both are reported on standard error.
#pragma once

#include <optional>
#include <source_location>
#include <string_view>

namespace brix::panic {

// Exit status of a process whose start-up failed.
inline constexpr int kStartupFailureStatus = 101;

// Reports the message and ends the process with status 101.
[[noreturn]] void fail_startup(std::string_view message,
                               std::source_location where = std::source_location::current());

// Reports an exception that escaped the body of a named thread; message is empty when the
// exception carried no text.
void report_thread_failure(std::string_view thread_name, std::optional<std::string_view> message,
                           std::source_location where = std::source_location::current());

}  // namespace brix::panic
