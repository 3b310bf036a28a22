#include "panic/fatal_error.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace brix::panic {

void fail_startup(std::string_view message, std::source_location) {
    fmt::print(stderr, "{}\n", message);
    std::fflush(stderr);
    std::exit(kStartupFailureStatus);
}

void report_thread_failure(std::string_view thread_name, std::optional<std::string_view> message,
                           std::source_location where) {
    fmt::print(stderr, "thread '{}' failed at {}:{}: {}\n", thread_name, where.file_name(), where.line(),
               message.value_or("<non-string panic payload>"));
}

}  // namespace brix::panic
