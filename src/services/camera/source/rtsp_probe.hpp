// One bounded try of an RTSP camera before the operator saves it: gst-launch-1.0 runs verbosely
// against the URL for at most four seconds, and its output says whether the camera streamed,
// what it announced (codec, picture size) and why it failed. Blocking; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "process/run_with_timeout.hpp"
#include "services/camera/source/gst_registry.hpp"

namespace brix {
class Clock;
}

namespace brix::camera {

// What one probe run showed.
struct RtspProbeOutcome {
    std::string output;  // standard output, a line feed, standard error (valid UTF-8)
    std::uint64_t latency_ms = 0;
    bool ok = false;  // reached PLAYING with no failure text
    bool exited = false;
    std::uint8_t exit_status = 0;
    std::optional<std::string> codec;       // "h264" or "h265"
    std::optional<std::string> resolution;  // "{w}x{h}" or "{w}x{h}@{fps}"
};

// The outcome of the process's output and end, as run_rtsp_probe reads it.
RtspProbeOutcome read_rtsp_probe(std::string output, const services::ExitStatus& status,
                                 std::chrono::milliseconds latency);

// Runs the probe against the URL, as every GStreamer child runs (the registry, writes confined to
// its own TMPDIR): what a camera sends is parsed there. The error of starting the process.
// Blocks up to about 4 s.
std::expected<RtspProbeOutcome, services::ProcessError> run_rtsp_probe(const std::string& url, const Clock& clock,
                                                                       const GstRegistry& registry);

// The reason code of an outcome: "timeout" when the time limit ended it, nothing for a success,
// else "unauthorized", "connection-refused", "dns-failure" or "unknown" from the output.
std::optional<std::string> rtsp_probe_reason(const RtspProbeOutcome& outcome);

// The text with the credentials of every rtsp:// or rtsps:// address (its user information and
// the credential values of its query), and every literal occurrence of the URL's password, hidden.
std::string hide_rtsp_credentials(std::string_view text, std::string_view url);

// What follows the first "{key}=(int)", "{key}=(fraction)", "{key}=(string)", "{key}=" or
// "{key}:" in the text (tried in this order), without leading white space; nothing when none
// is followed by anything.
std::optional<std::string_view> caps_value_after(std::string_view text, std::string_view key);

// The number written by the text's leading decimal digits; nothing without digits or past 32 bits.
std::optional<std::uint32_t> parse_leading_u32(std::string_view text);

}  // namespace brix::camera
