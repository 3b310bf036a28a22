// The check an operator's hand-written pipeline text must pass before it is saved or run, and the
// copy of a pipeline text that may be logged or shown. Pure functions without state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brix::camera {

// Nothing when the text holds only camera source and encoding elements; else the refusal
// message for the operator. A custom pipeline may not read or write files, open network or
// inter-process connections, run a shell construct, force TCP transport or pass options to
// gst-launch-1.0 itself.
std::optional<std::string> validate_custom_pipeline(std::string_view text);

// The text with SRT passphrases and the credentials of quoted RTSP addresses hidden; every
// other byte kept.
std::string redact_for_log(std::string_view text);

}  // namespace brix::camera
