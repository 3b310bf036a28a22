// Starting the background threads start-up cannot do without.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brix::startup {

// Starts and detaches the named thread; when the system refuses, start-up ends (status 101)
// with failure_text, ": " and the system's reason.
void start_required_thread(std::string name, std::string_view failure_text, std::function<void()> body);

}  // namespace brix::startup
