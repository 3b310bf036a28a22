/*
 * Turns the camera services' free-text failures into HTTP errors by searching the text for known
 * phrases. The groups are tried in a fixed order and the first match decides; text that fits none
 * becomes an internal error. Since the wording picks the status, rewording a service message can
 * change the answer.
 */
#include "api/camera/errors.hpp"

#include <array>
#include <string>

#include "text/strings.hpp"

namespace brix::api {
namespace {

// Matches anywhere in the text, and case counts: the text arrives lower-cased, so a pattern with a
// capital letter would never match.
template <std::size_t N>
bool has_any(std::string_view lowered, const std::array<std::string_view, N>& patterns) {
    for (const auto pattern : patterns) {
        if (lowered.find(pattern) != std::string_view::npos) return true;
    }
    return false;
}

constexpr std::array<std::string_view, 6> kConflicts = {"already recording", "already running", "camera is not running",
                                                        "not running",       "no recording",    "not recording"};
constexpr std::array<std::string_view, 5> kHardware = {"no csi camera", "no cameras available", "no camera detected",
                                                       "ribbon cable", "camera hardware"};
constexpr std::array<std::string_view, 10> kPipeline = {"gst::parse::launch", "could not link", "no element", "caps",
                                                        "bundle missing",     "libcamera",      "pipeline",   "v4l2",
                                                        "videorate",          "videoconvert"};
constexpr std::array<std::string_view, 2> kDevice = {"not enough memory", "no such device"};
// Refusals of a stored value or of the device's storage: the operator can correct them, so they
// are no server fault.
constexpr std::array<std::string_view, 7> kRefusedValues = {" must ",
                                                            "invalid destination_host",
                                                            "contains disallowed",
                                                            "not installed",
                                                            "not present",
                                                            "recordings dir not writable",
                                                            "failed to create recordings directory"};

}  // namespace

AppError map_camera_error(std::string_view text) {
    // The lowered copy is only for matching; the client receives the original wording.
    const auto lowered = text::ascii_lower(text);
    // Goes first because the phrases overlap: "Pipeline is not running" also contains "pipeline",
    // and would be a bad request if that group were tried earlier.
    if (has_any(lowered, kConflicts)) return AppError::conflict(std::string(text));
    if (lowered.contains("insufficient disk space")) return AppError::insufficient_storage(std::string(text));
    // Comes before the pipeline group so that "libcamera: no cameras available" is reported as a
    // hardware issue.
    if (has_any(lowered, kHardware)) return AppError::bad_request("Camera hardware issue: " + std::string(text));
    if (has_any(lowered, kPipeline)) return AppError::bad_request("Pipeline error: " + std::string(text));
    // Comes after the pipeline group: "v4l2: no such device" is a pipeline error, while "no such
    // device" alone is a hardware issue.
    if (has_any(lowered, kDevice)) return AppError::bad_request("Camera hardware issue: " + std::string(text));
    // The spaces in " must " keep it from matching inside a longer word.
    if (has_any(lowered, kRefusedValues)) return AppError::bad_request(std::string(text));
    return AppError::internal(std::string(text));
}

}  // namespace brix::api
