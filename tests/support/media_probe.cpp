#include "support/media_probe.hpp"

#include <charconv>
#include <chrono>

#include "process/run_with_timeout.hpp"
#include "text/strings.hpp"

namespace brix::test {

std::optional<ProbedVideo> probe_video(const std::filesystem::path& file) {
    const auto probe =
        services::run_with_timeout(services::Command{.program = "ffprobe",
                                                     .args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                              "stream=codec_name,width:format=duration", "-of",
                                                              "default=noprint_wrappers=1", file.string()},
                                                     .env = std::nullopt,
                                                     .stdin_mode = services::Command::Stdin::kNull},
                                   std::chrono::seconds(30));
    if (!probe || !probe->status.success()) return std::nullopt;
    ProbedVideo video;
    std::string_view rest = probe->stdout_bytes;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = text::trim_ascii(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = line.substr(0, equals);
        const auto value = line.substr(equals + 1);
        if (key == "codec_name") video.codec = value;
        if (key == "width") std::from_chars(value.data(), value.data() + value.size(), video.width);
        if (key == "duration" && value != "N/A") video.duration_s = std::stod(std::string(value));
    }
    return video;
}

}  // namespace brix::test
