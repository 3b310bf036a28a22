// Fatal errors: the ones that end start-up (status 101), the ones that end a background thread
// (and, for a thread the server cannot do without, the process, as start-up errors do), and
// std::terminate. Each is reported on standard error and, once install_panic_hook has run, also
// leaves one line in the record file (see panic_record.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <string_view>

namespace brix::panic {

// Exit status of a process whose start-up failed.
inline constexpr int kStartupFailureStatus = 101;
// Exit status of a start that the device failed, not the release: its storage (no space left, an
// I/O error, a read-only file system) or no room for the database copy an update's trial keeps.
// The update trial counts it as the device's fault and tries the release again later.
inline constexpr int kDeviceFaultStatus = 74;

// From here on every fatal error is recorded in record_file, and std::terminate records before
// the runtime's own report. Call from the main thread before other threads start.
void install_panic_hook(const std::filesystem::path& record_file);

// Records and reports the message (at the error priority when standard error is the journal) and
// ends the process at once with the status, 101 unless the device's storage is to blame: threads
// started before the failure may still run, so no static object is destroyed.
[[noreturn]] void fail_startup(std::string_view message, int status = kStartupFailureStatus,
                               std::source_location where = std::source_location::current());

// Records and reports an exception that escaped the body of a named thread; message is empty
// when the exception carried no text. Only that thread ends.
void report_thread_failure(std::string_view thread_name, std::optional<std::string_view> message,
                           std::source_location where = std::source_location::current());

// Records and reports as report_thread_failure does, then ends the process with status 101 at
// once: the other threads are still running, so no static object is destroyed.
[[noreturn]] void fail_thread(std::string_view thread_name, std::optional<std::string_view> message,
                              std::source_location where = std::source_location::current());

}  // namespace brix::panic
