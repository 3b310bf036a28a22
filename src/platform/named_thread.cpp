/*
 * Wraps a thread's body so that whatever it throws ends in report, which picks the panic call by
 * the failure kind. spawn_named_thread moves name and body into the new thread, which then goes
 * through run_as_named_thread.
 */
#include "platform/named_thread.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "panic/fatal_error.hpp"

namespace brix {
namespace {

void report(const std::string& name, ThreadFailure failure, std::optional<std::string_view> message) {
    if (failure == ThreadFailure::kEndsProcess) panic::fail_thread(name, message);
    panic::report_thread_failure(name, message);
}

}  // namespace

void run_as_named_thread(const std::string& name, ThreadFailure failure, const std::function<void()>& body) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    try {
        body();
    } catch (const std::exception& e) {
        report(name, failure, e.what());
    } catch (...) {
        // A thrown object outside std::exception has no text to pass on.
        report(name, failure, std::nullopt);
    }
}

std::expected<std::thread, std::string> spawn_named_thread(std::string name, std::function<void()> body,
                                                           ThreadFailure failure) {
    try {
        return std::thread(
            [name = std::move(name), body = std::move(body), failure] { run_as_named_thread(name, failure, body); });
    } catch (const std::system_error& e) {
        // Only a failure to create the thread arrives here; the body's exceptions are caught on
        // its own thread.
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace brix
