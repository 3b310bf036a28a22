// The check an operator's hand-written pipeline text must pass before it is saved or run, and the
// copy of a pipeline text that may be logged or shown. No state; the check resolves the paths a
// pipeline names on the file system, as the pipeline would.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brix::camera {

// Nothing when the text, read the way gst-launch-1.0 reads it, holds only allowed elements
// with their allowed properties; else the refusal of the first offending token. A custom
// pipeline may not read or write files other than HLS output inside hls_dir, open a URI, run a
// shell construct, force TCP transport or pass options to gst-launch-1.0 itself.
std::optional<std::string> validate_custom_pipeline(std::string_view text, const std::filesystem::path& hls_dir);

// Whether a custom pipeline may use the element factory (a lower-case name).
bool is_allowed_element(std::string_view factory);

// The text with SRT passphrases and the credentials of quoted RTSP addresses hidden; every
// other byte kept.
std::string redact_for_log(std::string_view text);

}  // namespace brix::camera
