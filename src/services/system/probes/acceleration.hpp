// Which link of the hardware video chain a device has: the GPU and its kernel driver, a usable
// DRM render node, the VA-API user-space driver, the GStreamer encoder and WebRTC elements.
// Every check only reads files, opens a device node, or runs a query program for at most 5 s.
// Stateless; blocking.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/paths.hpp"

namespace brix::system {

// The architecture as the report names it: trimmed and lower-cased, "amd64" as "x86_64" and
// "arm64" as "aarch64"; "x86_64" when the device declares none.
std::string report_arch(const std::optional<std::string>& declared);

// The names of /dev/dri's render nodes (renderD*), sorted by bytes.
std::vector<std::string> render_node_names(const Paths& paths);

// The device path ("/dev/dri/renderD129") of the first of the nodes this process can open for
// reading and writing.
std::optional<std::string> accessible_render_node(const Paths& paths, const std::vector<std::string>& names);

struct VaapiDriver {
    std::string status;  // "ok", "failed", "timeout", "missing_vainfo", "no_render_node"
    std::optional<std::string> detail;
};

// Runs `vainfo --display drm --device <node>` for at most 5 s.
VaapiDriver vaapi_driver(const std::optional<std::string>& node);

// The first three non-blank lines of standard output then standard error, joined with "; " and
// cut to 320 bytes on a character boundary; nothing when no line is left.
std::optional<std::string> summarize_output(std::string_view out, std::string_view err);

// The kernel command line holds the word "nomodeset".
bool kernel_nomodeset(const Paths& paths);
// A PCI device of vendor 0x8086 with a display-controller class (0x03...).
bool intel_gpu_present(const Paths& paths);
// /proc/modules lists i915.
bool i915_loaded(const Paths& paths);

// "ok", "i915_missing", "nomodeset", "no_intel_gpu", or "not_applicable" off x86_64.
std::string graphics_driver_status(std::string_view arch, bool intel_gpu, bool nomodeset, bool i915);

// The whole report, keys in byte order.
boost::json::object acceleration_report(const Paths& paths);

// Whether a Hailo AI accelerator (vendor 0x1e60) sits on the PCI bus: "present", "absent", or
// "unknown" when the bus cannot be listed.
std::string scan_for_hailo(const Paths& paths);

}  // namespace brix::system
