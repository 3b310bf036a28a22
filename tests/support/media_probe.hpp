// What ffprobe reads in a recorded file: the first video stream's codec and width, and the
// container's duration. An independent reader of what the pipeline wrote.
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

}  // namespace brix::test
