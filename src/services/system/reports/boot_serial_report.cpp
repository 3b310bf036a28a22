/*
 * Gathers the UART boot facts into one JSON object, from files first and from systemctl last. The
 * boot files go through read_text_prefix with one size cap, and a failed read becomes "exists":
 * false or an empty text, so a missing file does not stop the report. A config.txt is walked line
 * by line through a filter, while the command lines are trimmed and carried as one text. Unit
 * states come from systemctl_query, which turns a failed run into a text as well.
 */
#include "services/system/reports/boot_serial_report.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <boost/json/array.hpp>

#include "json/sorted_object.hpp"
#include "platform/text_file.hpp"
#include "programs/systemctl.hpp"
#include "services/system/reports/serial_device_report.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

// Each entry is lower case and exactly five bytes long, because is_relevant_config_line compares
// lowered text and looks here only for lines of that size.
constexpr std::array<std::string_view, 5> kBoardSections{"[all]", "[cm4]", "[cm5]", "[pi4]", "[pi5]"};
// Searched for anywhere in a dtoverlay line, so "uart" alone already covers numbered overlays such
// as "dtoverlay=uart3".
constexpr std::array<std::string_view, 4> kUartOverlayWords{"disable-bt", "miniuart-bt", "uart", "bluetooth"};
constexpr std::array<std::string_view, 5> kConsoleUnits{"hciuart.service", "serial-getty@serial0.service",
                                                        "serial-getty@ttyS0.service", "serial-getty@ttyAMA0.service",
                                                        "serial-getty@ttyS4.service"};
constexpr std::string_view kHolybroNote =
    "For normal ZubOS operation keep the RPI/EMMC USB switch in EMMC; use RPI only for rpiboot/eMMC flashing.";

// Expects a line already trimmed and lowered, as config_txt_report passes it. The size test
// settles five-byte bracketed lines either way, so "[pi3]" is dropped there. The other tests look
// at the beginning only: "dtparam=uart0=on" is kept, "dtparam=i2c_arm=on" is not.
bool is_relevant_config_line(std::string_view lowered) {
    // Five bytes in brackets: a board section, and only the boards that can carry the UART.
    if (lowered.size() == 5 && lowered.starts_with('[')) {
        return std::ranges::find(kBoardSections, lowered) != kBoardSections.end();
    }
    if (lowered.starts_with("enable_uart")) return true;
    if (lowered.starts_with("dtparam")) return lowered.find("uart") != std::string_view::npos;
    if (lowered.starts_with("dtoverlay")) {
        return std::ranges::any_of(kUartOverlayWords,
                                   [&](std::string_view word) { return lowered.find(word) != std::string_view::npos; });
    }
    return false;
}

boost::json::object unit_report(std::string_view unit, std::chrono::milliseconds limit) {
    auto active = systemctl_query("is-active", unit, limit);
    auto enabled = systemctl_query("is-enabled", unit, limit);
    return json::sorted_object({
        {"active", boost::json::string(active)},
        {"enabled", boost::json::string(enabled)},
        {"unit", boost::json::string(unit)},
    });
}

}  // namespace

// "exists" tells whether the read succeeded, so a file that is there but cannot be read is
// reported as false with no lines.
boost::json::object config_txt_report(std::string_view path, const std::filesystem::path& file) {
    const auto content = read_text_prefix(file, kBootFileMaxBytes);
    boost::json::array lines;
    if (content) {
        std::string_view rest = *content;
        std::size_t number = 0;
        while (!rest.empty() && lines.size() < kMaxRelevantLines) {
            const auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            // Without a line feed left, end is npos and end + 1 would wrap to 0, handing back the
            // same text for ever; the empty view ends the loop instead.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // Counted before blank lines and comments are skipped: in "# a", "", "enable_uart=1"
            // the kept line is number 3.
            ++number;
            if (line.ends_with('\r')) line.remove_suffix(1);
            const auto trimmed = text::trim(line);
            if (trimmed.empty() || trimmed.starts_with('#')) continue;
            // The lowered copy serves the match only; the report keeps the line's own case.
            if (!is_relevant_config_line(text::ascii_lower(trimmed))) continue;
            lines.emplace_back(json::sorted_object({{"line", number}, {"text", boost::json::string(trimmed)}}));
        }
    }
    return json::sorted_object({
        {"exists", content.has_value()},
        {"path", boost::json::string(path)},
        {"relevant_lines", std::move(lines)},
    });
}

boost::json::object cmdline_txt_report(std::string_view path, const std::filesystem::path& file) {
    const auto content = read_text_prefix(file, kBootFileMaxBytes);
    return json::sorted_object({
        {"exists", content.has_value()},
        {"path", boost::json::string(path)},
        {"text", content ? boost::json::string(text::trim(*content)) : boost::json::string()},
    });
}

std::string proc_cmdline(const Paths& paths) {
    const auto content = read_text_prefix(paths.at("/proc/cmdline"), kBootFileMaxBytes);
    return content ? std::string(text::trim(*content)) : std::string();
}

// The exit status counts only when nothing was printed: is-active ends with a non-zero status for
// a stopped unit, yet its "inactive" is the answer wanted here.
std::string systemctl_query(std::string_view verb, std::string_view unit, std::chrono::milliseconds limit) {
    const auto output = programs::Systemctl(limit).query(verb, unit);
    if (!output) return run_failure_text(output.error(), limit);
    const auto out = text::to_valid_utf8(output->stdout_bytes);
    if (const auto trimmed = text::trim(out); !trimmed.empty()) return std::string(trimmed);
    const auto err = text::to_valid_utf8(output->stderr_bytes);
    if (const auto trimmed = text::trim(err); !trimmed.empty()) return std::string(trimmed);
    return fmt::format("exit {}", output->status.code_or_minus_one());
}

boost::json::object boot_serial_report(const Paths& paths, std::chrono::milliseconds limit) {
    boost::json::array configs;
    for (const auto path : {std::string_view("/boot/firmware/config.txt"), std::string_view("/boot/config.txt")}) {
        configs.emplace_back(config_txt_report(path, paths.at(path)));
    }
    boost::json::array cmdlines;
    for (const auto path : {std::string_view("/boot/firmware/cmdline.txt"), std::string_view("/boot/cmdline.txt")}) {
        cmdlines.emplace_back(cmdline_txt_report(path, paths.at(path)));
    }
    auto kernel_cmdline = proc_cmdline(paths);
    auto aliases = serial_aliases(paths);
    boost::json::array units;
    // Five units with two queries each, and every query has the whole limit to itself: at 10 s
    // apiece the loop can take about 100 s.
    for (const auto unit : kConsoleUnits) units.emplace_back(unit_report(unit, limit));
    return json::sorted_object({
        {"boot_config", std::move(configs)},
        {"cmdline", std::move(cmdlines)},
        {"holybro_cm4_note", boost::json::string(kHolybroNote)},
        {"proc_cmdline", boost::json::string(kernel_cmdline)},
        {"serial_aliases", std::move(aliases)},
        {"services", std::move(units)},
    });
}

}  // namespace brix::system
