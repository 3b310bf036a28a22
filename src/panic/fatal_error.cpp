#include "panic/fatal_error.hpp"

#include <sys/stat.h>
#include <unistd.h>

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

// Whether standard error is the journal's stream ($JOURNAL_STREAM names its device and inode),
// which reads a "<3>" at the start of a line as the error priority.
bool stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat info {};
    if (stream == nullptr || ::fstat(STDERR_FILENO, &info) != 0) return false;
    return fmt::format("{}:{}", info.st_dev, info.st_ino) == stream;
}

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
    fmt::print(stderr, "{}{}\n", stderr_is_journal() ? "<3>" : "", message);
    std::fflush(nullptr);
    // Threads started before the failure still run and log: destroying static objects under
    // them (the loggers' registry) would pull memory from beneath them.
    std::_Exit(status);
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
