#include "panic/fatal_error.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "clock/clock.hpp"
#include "panic/panic_record.hpp"

namespace brix::panic {
namespace {

// Set once at installation, before other threads exist, and only read afterwards: the hook may
// run on several failing threads at once and takes no lock. A plain buffer, because a detached
// thread may still fail while static objects are being destroyed at exit.
std::array<char, PATH_MAX> g_record_file{};
bool g_installed = false;
std::terminate_handler g_previous_terminate = nullptr;

void record(std::source_location where, std::optional<std::string_view> message) {
    if (!g_installed) return;
    write_panic_record(g_record_file.data(),
                       format_panic_record(system_clock().system_now(), where, message.value_or(kNonStringPayload)));
}

[[noreturn]] void on_terminate() {
    std::optional<std::string> message;
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    // The place the exception was thrown is gone by now; this handler is the nearest location.
    record(std::source_location::current(), message);
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

}  // namespace

void install_panic_hook(const std::filesystem::path& record_file) {
    const auto& native = record_file.native();
    // A path too long for the system to open could only lead the records astray.
    g_installed = native.size() < g_record_file.size();
    if (!g_installed) return;
    std::copy(native.begin(), native.end(), g_record_file.begin());
    g_record_file[native.size()] = '\0';
    // Keep the runtime's own handler to run after ours; a second installation must not chain
    // the hook to itself.
    if (std::get_terminate() != on_terminate) g_previous_terminate = std::set_terminate(on_terminate);
}

void fail_startup(std::string_view message, int status, std::source_location where) {
    record(where, message);
    fmt::print(stderr, "{}\n", message);
    std::fflush(stderr);
    std::exit(status);
}

void report_thread_failure(std::string_view thread_name, std::optional<std::string_view> message,
                           std::source_location where) {
    record(where, message);
    fmt::print(stderr, "thread '{}' failed at {}:{}: {}\n", thread_name, where.file_name(), where.line(),
               message.value_or(kNonStringPayload));
}

void fail_thread(std::string_view thread_name, std::optional<std::string_view> message, std::source_location where) {
    report_thread_failure(thread_name, message, where);
    std::fflush(stderr);
    std::_Exit(kStartupFailureStatus);
}

}  // namespace brix::panic
