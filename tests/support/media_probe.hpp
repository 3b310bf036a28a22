// What ffprobe reads in a recorded or received file: the first video stream's codec and width,
// the container's duration, and the frames its decoder makes of the stream. An independent
// reader of what the pipeline wrote or sent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brix::test {

struct ProbedVideo {
    std::string codec;  // ffprobe's name: "h264", "hevc"
    int width = 0;
    std::optional<double> duration_s;  // none when the container records none
};

// Nothing when ffprobe cannot read the file.
std::optional<ProbedVideo> probe_video(const std::filesystem::path& file);

struct DecodedFrames {
    int frames = 0;      // decoded at the size asked for
    int key_frames = 0;  // of those: key frames, which decode only after their parameter sets came
    double span_s = 0;   // from the first frame's time stamp to the last one's
};

// The first video stream decoded whole; nothing when ffprobe cannot read the file.
std::optional<DecodedFrames> decode_frames(const std::filesystem::path& file, int width, int height);

}  // namespace brix::test
