/*
 * Spawns a named thread and lets it go: nothing joins it, so whatever the body refers to must
 * outlive the thread.
 */
#include "startup/required_thread.hpp"

#include "panic/fatal_error.hpp"
#include "platform/named_thread.hpp"

namespace brix::startup {

void start_required_thread(std::string name, std::string_view failure_text, std::function<void()> body) {
    auto thread = spawn_named_thread(std::move(name), std::move(body));
    // Must not return, since the next line uses the thread.
    if (!thread) panic::fail_startup(std::string(failure_text) + ": " + thread.error());
    thread->detach();
}

}  // namespace brix::startup
