/*
 * Words a helper's end for messages: a signal goes before an exit code, and -1 is printed when the
 * status holds neither.
 */
#include "process/exit_status_text.hpp"

#include <string.h>

#include <fmt/format.h>

namespace brix::services {

std::string exit_status_text(const ExitStatus& status) {
    if (status.signal) {
        const char* name = ::sigabbrev_np(*status.signal);
        if (name == nullptr) return fmt::format("signal: {}", *status.signal);
        return fmt::format("signal: {} (SIG{})", *status.signal, name);
    }
    return fmt::format("exit status: {}", status.code.value_or(-1));
}

}  // namespace brix::services
