/*
 * Finds out what video acceleration the machine offers and reports it as one JSON object.
 * acceleration_report runs the probes in turn: the first render node that opens is handed to
 * vainfo, and the outcome is weighed together with the GStreamer encoders found. Kernel and PCI
 * facts, read from /proc and /sys, explain the state of the graphics driver. A file or directory
 * that cannot be read counts as empty here, so the report is still built. scan_for_hailo is a
 * separate probe that does tell an unreadable device list from an absent device.
 */
#include "services/system/probes/acceleration.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "device/arch.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "platform/directory_names.hpp"
#include "platform/text_file.hpp"
#include "process/exit_text.hpp"
#include "programs/vainfo.hpp"
#include "services/camera/source/gst_inspect.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

constexpr std::size_t kDetailLimit = 320;

std::string text_or_empty(const std::filesystem::path& path) {
    return std::string(text::trim(read_text_file(path).value_or("")));
}

// A PCI vendor text such as "0x8086", compared without regard to case.
bool vendor_is(std::string_view vendor, std::string_view wanted) {
    // Only vendor is lowered, so wanted must be passed in lower case.
    return vendor.size() == 6 && text::ascii_lower(vendor) == wanted;
}

}  // namespace

std::string report_arch(const std::optional<std::string>& declared) {
    // An undeclared architecture is taken as x86_64. Known aliases are folded, so " AMD64 " gives
    // "x86_64", and any other name is returned trimmed and in lower case.
    const auto arch = text::ascii_lower(text::trim(declared.value_or("x86_64")));
    if (arch == "amd64" || arch == "x86_64") return "x86_64";
    if (arch == "arm64" || arch == "aarch64") return "aarch64";
    return arch;
}

std::vector<std::string> render_node_names(const Paths& paths) {
    std::vector<std::string> names;
    for (auto& name : directory_names(paths.at("/dev/dri")).value_or(std::vector<std::string>{})) {
        // Names that are not valid UTF-8 are skipped, since the list ends up in the JSON report.
        if (name.starts_with("renderD") && text::is_valid_utf8(name)) names.push_back(std::move(name));
    }
    // accessible_render_node takes the first name that opens, so the sort makes that choice
    // independent of the directory's listing order: renderD128 is tried before renderD129.
    std::ranges::sort(names);
    return names;
}

std::optional<std::string> accessible_render_node(const Paths& paths, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        const std::string node = "/dev/dri/" + name;
        // Opening for reading and writing is the test itself: the kernel applies the permissions
        // of this process. O_NONBLOCK keeps the open from waiting on the device, and O_CLOEXEC
        // keeps the descriptor out of programs started meanwhile.
        const int fd = ::open(paths.at(node).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) continue;
        ::close(fd);
        // Returns the plain /dev path, not the one mapped through paths.
        return node;
    }
    return std::nullopt;
}

std::optional<std::string> summarize_output(std::string_view out, std::string_view err) {
    std::string all = text::to_valid_utf8(out);
    const std::string err_text = text::to_valid_utf8(err);
    if (!err_text.empty()) {
        // Without this line break the last line of the output and the first of the errors could
        // run together into one.
        if (!all.empty()) all += '\n';
        all += err_text;
    }
    std::string summary;
    int kept = 0;
    for (const auto line : text::trimmed_lines(all)) {
        if (line.empty()) continue;
        // Blank lines are not counted. The first three others are kept and the fourth ends the
        // loop, so errors appear only if the standard output left room for them.
        if (kept++ == 3) break;
        if (!summary.empty()) summary += "; ";
        summary += line;
    }
    // Cuts to at most 320 bytes without splitting a UTF-8 character; the kept part is a prefix, so
    // shortening the string is enough.
    summary.resize(text::truncate_on_char_boundary(summary, kDetailLimit).size());
    if (summary.empty()) return std::nullopt;
    return summary;
}

// Each way the probe can end has its own status, and only "ok" lets the report call VA-API
// available. No program is run when there is no node to ask about.
VaapiDriver vaapi_driver(const std::optional<std::string>& node) {
    if (!node) return {"no_render_node", std::nullopt};
    const auto result = programs::Vainfo::probe(*node);
    if (!result) {
        if (result.error().code == std::errc::timed_out) {
            return {"timeout",
                    "vainfo timed out after " + std::to_string(programs::Vainfo::kLimit.count()) + " seconds"};
        }
        if (result.error().code == std::errc::no_such_file_or_directory) {
            return {"missing_vainfo", "vainfo command not found"};
        }
        return {"failed", "vainfo spawn failed: " + services::process_error_text(result.error())};
    }
    auto summary = summarize_output(result->stdout_bytes, result->stderr_bytes);
    // The output is kept as detail whether vainfo succeeded or not, so a failure can be explained
    // with its own words.
    return {result->status.success() ? "ok" : "failed", std::move(summary)};
}

bool kernel_nomodeset(const Paths& paths) {
    const auto cmdline = read_text_file(paths.at("/proc/cmdline")).value_or("");
    // Compares whole words, so a longer kernel option that merely contains "nomodeset" does not
    // count.
    const auto words = text::split_white_space(text::trim(cmdline));
    return std::ranges::find(words, std::string_view("nomodeset")) != words.end();
}

bool intel_gpu_present(const Paths& paths) {
    const auto root = paths.at("/sys/bus/pci/devices");
    for (const auto& device : directory_names(root).value_or(std::vector<std::string>{})) {
        const auto vendor = text_or_empty(root / device / "vendor");
        const auto pci_class = text_or_empty(root / device / "class");
        // The prefix test comes first and guarantees the two characters that substr(2) skips. PCI
        // base class 03 is a display controller: "0x030000" leaves "030000" and matches, a network
        // card's "0x020000" does not.
        const bool display =
            (pci_class.starts_with("0x") || pci_class.starts_with("0X")) && pci_class.substr(2).starts_with("03");
        if (vendor_is(vendor, "0x8086") && display) return true;
    }
    return false;
}

bool i915_loaded(const Paths& paths) {
    const auto modules = read_text_file(paths.at("/proc/modules")).value_or("");
    for (const auto line : text::trimmed_lines(modules)) {
        // Only the first field is the module's own name. Later fields list the modules that use
        // it, so a line for drm that mentions i915 is not a match.
        const auto words = text::split_white_space(line);
        if (!words.empty() && words[0] == "i915") return true;
    }
    return false;
}

std::string graphics_driver_status(std::string_view arch, bool intel_gpu, bool nomodeset, bool i915) {
    if (arch != "x86_64") return "not_applicable";
    // The order decides which cause is told when several hold: with nomodeset set and no Intel GPU
    // found, the answer is "nomodeset".
    if (nomodeset) return "nomodeset";
    if (!intel_gpu) return "no_intel_gpu";
    return i915 ? "ok" : "i915_missing";
}

boost::json::object acceleration_report(const Paths& paths) {
    const auto arch = report_arch(device::platform_arch(paths));
    const auto nodes = render_node_names(paths);
    const auto node = accessible_render_node(paths, nodes);
    const camera::GstRegistry gst(paths);
    const bool vah264enc = camera::gst_element_available(gst, "vah264enc");
    const bool vaapih264enc = camera::gst_element_available(gst, "vaapih264enc");
    // With both encoders installed, vah264enc wins; vaapih264enc is named only in its absence.
    const std::optional<std::string> encoder = vah264enc      ? std::optional<std::string>("vah264enc")
                                               : vaapih264enc ? std::optional<std::string>("vaapih264enc")
                                                              : std::nullopt;
    const auto driver = vaapi_driver(node);
    const bool nomodeset = kernel_nomodeset(paths);
    const bool intel_gpu = intel_gpu_present(paths);
    const bool i915 = i915_loaded(paths);
    // WebRTC needs both elements, so either one missing turns it off.
    const bool webrtc = camera::gst_element_available(gst, "webrtcbin") && camera::gst_element_available(gst, "nice");
    const bool x86 = arch == "x86_64";

    boost::json::array node_names;
    for (const auto& name : nodes) node_names.emplace_back(name);
    // vaapi_available needs an encoder, a node that opens and a driver status of "ok" all at once:
    // with vah264enc and renderD128 present but vainfo timed out, it is false while both are still
    // reported.
    return json::sorted_object({
        {"accessible_render_node", json::nullable(node)},
        {"ai_backend", json::sorted_object({
                           {"available", false},
                           {"kind", x86 ? "openvino" : "none"},
                           {"status", x86 ? "not_configured" : "not_compiled"},
                       })},
        {"arch", boost::json::string_view(arch)},
        {"graphics_driver_status", boost::json::string_view(graphics_driver_status(arch, intel_gpu, nomodeset, i915))},
        {"i915_loaded", i915},
        {"intel_gpu_present", intel_gpu},
        {"kernel_nomodeset", nomodeset},
        {"render_accessible", node.has_value()},
        {"render_nodes", std::move(node_names)},
        {"vaapi_available", encoder.has_value() && node.has_value() && driver.status == "ok"},
        {"vaapi_driver_detail", json::nullable(driver.detail)},
        {"vaapi_driver_status", boost::json::string_view(driver.status)},
        {"vaapi_h264_encoder", json::nullable(encoder)},
        {"webrtc_available", webrtc},
    });
}

std::string scan_for_hailo(const Paths& paths) {
    const auto root = paths.at("/sys/bus/pci/devices");
    const auto devices = directory_names(root);
    // "unknown" is kept for a device list that cannot be read. A single device without a readable
    // vendor is passed over and can still end in "absent".
    if (!devices) return "unknown";
    for (const auto& device : *devices) {
        const auto vendor = read_text_file(root / device / "vendor");
        if (vendor && vendor_is(text::trim(*vendor), "0x1e60")) return "present";
    }
    return "absent";
}

}  // namespace brix::system
