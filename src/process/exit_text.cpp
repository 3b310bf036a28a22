/*
 * Turns a helper's end, an operating system error and a timeout into message text; the functions
 * keep no state.
 */
#include "process/exit_text.hpp"

#include <cstring>

#include <fmt/format.h>

namespace brix::services {

std::string exit_status_text(const ExitStatus& status) {
    std::string text;
    if (status.signal) {
        // The name comes without its prefix, KILL for 9, so SIG is added below; a number without a
        // name gives null and is printed alone.
        const char* name = ::sigabbrev_np(*status.signal);
        text =
            name ? fmt::format("signal: {} (SIG{})", *status.signal, name) : fmt::format("signal: {}", *status.signal);
    } else {
        text = fmt::format("exit status: {}", status.code.value_or(-1));
    }
    if (status.core_dumped) text += " (core dumped)";
    return text;
}

std::string process_error_text(const ProcessError& error) {
    return fmt::format("{} (os error {})", error.code.message(), error.code.value());
}

std::string timed_out_text(std::string_view program, std::chrono::seconds limit) {
    return fmt::format("{}: timed out after {} s", program, limit.count());
}

}  // namespace brix::services
