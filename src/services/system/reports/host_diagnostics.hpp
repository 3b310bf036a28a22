// The raw host facts of the support bundle: kernel, firmware throttling word, command line, boot
// partition mount, CSI cameras, PCI devices, the AI accelerator's node, the end of the kernel
// log, the boot scripts' two markers and the UART boot report. Runs unprivileged query programs
// one after another, each bounded; nothing from a request or a setting reaches their arguments.
// Stateless; blocking (the blocking pool); any thread.
#pragma once

#include <chrono>

#include <boost/json/object.hpp>

#include "platform/paths.hpp"
#include "services/system/reports/capture_output.hpp"

namespace brix::system {

inline constexpr std::string_view kCsiSkippedText = "skipped on N100/x86_64; Raspberry Pi CSI cameras are unsupported";

// The block, keys sorted. csi_possible: whether `rpicam-hello` is worth asking at all.
boost::json::object host_diagnostics(const Paths& paths, bool csi_possible,
                                     std::chrono::milliseconds limit = kReportProgramLimit);

}  // namespace brix::system
