/*
 * Runs ffprobe as a child process and turns its text output into small structs. probe_video reads
 * key=value lines about the stream and container, while decode_frames reads a JSON list with one
 * object per frame. Both give nothing when ffprobe fails, and keep default values for entries it
 * leaves out.
 */
#include "support/media_probe.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <boost/json/parse.hpp>

#include "process/run_with_timeout.hpp"
#include "text/strings.hpp"

namespace brix::test {

namespace {

// ffprobe's answer on its standard output: the first video stream's entries in the format asked
// for; nothing when it fails.
std::optional<std::string> ffprobe(const std::filesystem::path& file, std::string entries, std::string format) {
    // With "-v error" ffprobe leaves out its banner and notes. The run is limited to 30 s, and a
    // run that fails or ends with an error status gives nothing.
    const auto probe = services::run_with_timeout(
        services::Command{.program = "ffprobe",
                          .args = {"-v", "error", "-select_streams", "v:0", "-show_entries", std::move(entries), "-of",
                                   std::move(format), file.string()},
                          .env = std::nullopt,
                          .stdin_mode = services::Command::Stdin::kNull},
        std::chrono::seconds(30));
    if (!probe || !probe->status.success()) return std::nullopt;
    return probe->stdout_bytes;
}

}  // namespace

std::optional<ProbedVideo> probe_video(const std::filesystem::path& file) {
    // Without section wrappers the stream's and the container's entries come as one flat list,
    // such as "codec_name=h264", "width=1280" and "duration=10.005000", so they are told apart by
    // key alone.
    const auto probe = ffprobe(file, "stream=codec_name,width:format=duration", "default=noprint_wrappers=1");
    if (!probe) return std::nullopt;
    ProbedVideo video;
    std::string_view rest = *probe;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = text::trim_ascii(rest.substr(0, end));
        // A last line without a line break empties the rest, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = line.substr(0, equals);
        const auto value = line.substr(equals + 1);
        if (key == "codec_name") video.codec = value;
        if (key == "width") std::from_chars(value.data(), value.data() + value.size(), video.width);
        // ffprobe writes N/A for a duration it does not know; std::stod would throw on it.
        if (key == "duration" && value != "N/A") video.duration_s = std::stod(std::string(value));
    }
    return video;
}

std::optional<DecodedFrames> decode_frames(const std::filesystem::path& file, int width, int height) {
    const auto probe = ffprobe(file, "frame=key_frame,width,height,best_effort_timestamp_time", "json");
    if (!probe) return std::nullopt;
    boost::system::error_code ec;
    const auto answer = boost::json::parse(*probe, ec);
    const auto* frames = ec || !answer.is_object() ? nullptr : answer.as_object().if_contains("frames");
    // ffprobe succeeded but listed no frames: the result is zero frames, not nothing, so callers
    // can tell this from a file that could not be read.
    if (frames == nullptr || !frames->is_array()) return DecodedFrames{};
    DecodedFrames decoded;
    // Every picture the decoder makes counts, a piece of a picture split on the way included.
    std::optional<double> first;
    std::optional<double> last;
    for (const auto& frame : frames->as_array()) {
        const auto* entries = frame.if_object();
        if (entries == nullptr) continue;
        // A missing entry, or one that is not an integer, gives no value. That compares unequal to
        // any number, so a frame without a width or height is passed over below.
        const auto number = [&](std::string_view key) -> std::optional<std::int64_t> {
            const auto* value = entries->if_contains(key);
            if (value == nullptr || !value->is_int64()) return std::nullopt;
            return value->as_int64();
        };
        if (number("width") != width || number("height") != height) continue;
        ++decoded.frames;
        if (number("key_frame") == 1) ++decoded.key_frames;
        const auto* time = entries->if_contains("best_effort_timestamp_time");
        // A frame without a time stamp is already counted; it only stays out of the span.
        if (time == nullptr || !time->is_string()) continue;
        const double seconds = std::stod(std::string(time->as_string()));
        // Takes the smallest and largest stamps and so does not rely on the frames' order: 0.04,
        // 0.00 and 0.08 give a span of 0.08. A single stamp gives 0.
        first = std::min(first.value_or(seconds), seconds);
        last = std::max(last.value_or(seconds), seconds);
    }
    if (first) decoded.span_s = *last - *first;
    return decoded;
}

}  // namespace brix::test
