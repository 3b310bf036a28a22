// gst-inspect-1.0, the one program that tells whether GStreamer has an element: the encoder
// probes and the source checks ask it with the camera's registry, and the registry's warm-up runs
// it to build that registry. Stateless; any thread (blocking).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "process/run_with_timeout.hpp"
#include "services/camera/source/gst_registry.hpp"

namespace brix::camera {

// The limit of every inspection. A run that finds the registry missing or out of date rebuilds
// it first, which takes many seconds on a slow board, and a run cut short would be kept as a
// missing element for the life of the process: the limit only ends one that hangs.
inline constexpr std::chrono::seconds kGstInspectLimit{120};

// "gst-inspect-1.0 {name}" (an element or a plug-in), its input and output discarded.
services::Command gst_inspect_command(std::string name);

// Whether gst-inspect-1.0, run with the registry, knows the element: a run that fails, cannot
// start or is cut at the limit says no.
bool gst_element_available(const GstRegistry& registry, std::string_view element,
                           std::chrono::milliseconds limit = kGstInspectLimit);

}  // namespace brix::camera
