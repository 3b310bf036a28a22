// How the boot configuration hands out the board's UART (to the flight controller, Bluetooth or
// a login console), which console and Bluetooth units are on, and where the serial nodes point:
// the "telemetry_uart_boot" block of the support bundle. Only reads files and asks `systemctl`
// (unprivileged) about unit states. Stateless; blocking; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "platform/paths.hpp"
#include "services/system/reports/capture_output.hpp"

namespace brix::system {

// The most a config.txt report lists; reading stops at the last of them.
inline constexpr std::size_t kMaxRelevantLines = 40;
// The most read of a boot file, /proc/cmdline or a marker file.
inline constexpr std::size_t kBootFileMaxBytes = 64 * 1024;

// {"exists", "path", "relevant_lines"}: the UART, Bluetooth and board-section lines of a
// config.txt, each {"line": its physical line number, "text": trimmed}. `path` is the name
// reported, `file` where it is read.
boost::json::object config_txt_report(std::string_view path, const std::filesystem::path& file);

// {"exists", "path", "text"}: a cmdline.txt, trimmed.
boost::json::object cmdline_txt_report(std::string_view path, const std::filesystem::path& file);

// The kernel command line (/proc/cmdline) trimmed; empty when it cannot be read.
std::string proc_cmdline(const Paths& paths);

// `systemctl <verb> <unit>`: its standard output trimmed, else its standard error trimmed, else
// "exit {code}" (-1 when a signal ended it); run_failure_text when it did not run to its end.
std::string systemctl_query(std::string_view verb, std::string_view unit,
                            std::chrono::milliseconds limit = kReportProgramLimit);

// The whole report: both config.txt and cmdline.txt locations, /proc/cmdline, the serial
// aliases, the active and enabled states of hciuart and the four serial consoles, and a note
// for the Holybro CM4 carrier. Ten `systemctl` runs, one after another.
boost::json::object boot_serial_report(const Paths& paths, std::chrono::milliseconds limit = kReportProgramLimit);

}  // namespace brix::system
