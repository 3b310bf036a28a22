// The last word of a shutdown: whether every thread the server started has ended. Called by the
// main thread once everything it started has been stopped and destroyed.
#pragma once

#include <initializer_list>
#include <string_view>

namespace brix::startup {

// Logs info "shutdown: every background thread has ended" once no thread the server named runs
// but the expected ones, or warns with the names of the others after a short wait.
void report_threads_left(std::initializer_list<std::string_view> expected);

}  // namespace brix::startup
