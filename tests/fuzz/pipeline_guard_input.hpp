// How the custom-pipeline guard fuzzer reads its input, shared with the replay of its corpus.
// A byte from 0x80 up stands for a word (element and property names, paths, URIs, options,
// quotes, look-alike characters); any other byte is itself, so a seed is a readable pipeline.
// Whatever the guard admits is then checked for what it exists to keep out: a piece that
// gst-launch-1.0 takes as an option, a URI it would make an element of, an element off the
// list, or a property naming a file outside the HLS directory (or a device other than a
// capture device).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "services/camera/config/custom_pipeline_guard.hpp"
#include "services/camera/config/launch_tokens.hpp"
#include "text/strings.hpp"

namespace brix::fuzz {

inline constexpr std::string_view kFuzzHlsDir = "/var/lib/brix/hls/";

// Elements that read, write or fetch files or URLs.
inline constexpr auto kWriterWords = std::to_array<std::string_view>({
    "filesink",  "filesrc",  "multifilesink", "splitmuxsink",  "souphttpsrc", "curlhttpsink",
    "mp4mux",    "qtmux",    "queue2",        "avenc_mpeg4",   "vp8enc",      "v4l2sink",
    "fbdevsink", "appsink",  "shmsink",       "tcpserversink", "giosink",     "uridecodebin",
    "playbin",   "identity", "webmmux",       "dashsink",
});

inline constexpr auto kAllowedWords = std::to_array<std::string_view>({
    "videotestsrc", "v4l2src", "libcamerasrc", "rtspsrc",   "udpsrc",     "decodebin",   "videoconvert", "queue",
    "tee",          "x264enc", "x265enc",      "h264parse", "rtph264pay", "mpegtsmux",   "matroskamux",  "udpsink",
    "srtsink",      "hlssink", "hlssink2",     "fakesink",  "capsfilter", "v4l2h264enc",
});

inline constexpr auto kPropertyWords = std::to_array<std::string_view>({
    "location",
    "playlist-location",
    "device",
    "uri",
    "multipass-cache-file",
    "multipass_cache_file",
    "temp-template",
    "option-string",
    "moov-recovery-file",
    "faststart-file",
    "tuning-file",
    "name",
    "caps",
    "protocols",
    "host",
    "pass",
    "dump-to-file",
    "splitmuxsink::location",
    "Location",
    "extra-controls",
    "passphrase",
});

inline constexpr auto kValueWords = std::to_array<std::string_view>({
    "/var/lib/brix/hls/",
    "seg%05d.ts",
    "stream.m3u8",
    "%s",
    "%n",
    "..",
    "/",
    "/etc/shadow",
    "/tmp/x",
    "/dev/video0",
    "/dev/sda",
    "/dev/video0/../../etc/x",
    "/var/lib/brix/recordings/x.mkv",
    "/usr/share/libcamera/ipa/rpi/vc4/imx477.json",
    "file:///etc/passwd",
    "http://127.0.0.1/x",
    "rtsp://cam/x",
    "rtsps://u:p@cam/x",
    "srt://:9000",
    "fd://3",
    "udp",
    "tcp",
    "true",
    "-1",
});

inline constexpr auto kSyntaxWords = std::to_array<std::string_view>({
    " ",
    "!",
    " ! ",
    "=",
    " = ",
    "\"",
    "'",
    "\\",
    ".",
    "t.",
    ",",
    ";",
    "(",
    ")",
    "{",
    "}",
    "$",
    "|",
    ":",
    "@",
    "video/x-raw",
    "video/x-raw,format=NV12",
    "(string)",
    "-e",
    "--gst-plugin-load=",
    "--",
    "-",
    "?",
    "&",
});

// Look-alikes, and white space that gst-launch-1.0 reads otherwise.
inline constexpr auto kLookAlikeWords = std::to_array<std::string_view>({
    "\u212A",
    "\uFF01",
    "\u00A0",
    "\u2028",
    "\u0131",
    "\u017F",
    "\u200B",
    "\t",
    "\n",
    "\v",
    "\u0430",
    "\uFF0F",
    "\u2215",
    "\u3000",
    "\t\u00A0",
});

inline constexpr std::array<std::span<const std::string_view>, 6> kWordGroups = {
    kWriterWords, kAllowedWords, kPropertyWords, kValueWords, kSyntaxWords, kLookAlikeWords};

// The word a byte from 0x80 up stands for; the groups repeat when the bytes outnumber them.
inline std::string_view pipeline_word(std::uint8_t byte) {
    std::size_t total = 0;
    for (const auto group : kWordGroups) total += group.size();
    auto index = (byte - 0x80u) % total;
    for (const auto group : kWordGroups) {
        if (index < group.size()) return group[index];
        index -= group.size();
    }
    return {};
}

inline std::string pipeline_text(std::span<const std::uint8_t> input) {
    std::string text;
    for (const auto byte : input) {
        if (byte < 0x80)
            text += static_cast<char>(byte);
        else
            text += pipeline_word(byte);
    }
    return text;
}

// Where a file property of an admitted pipeline may point.
inline bool admitted_target(std::string_view element, std::string_view property, std::string_view value) {
    const auto normal = std::filesystem::path(value).lexically_normal().string();
    if (element == "v4l2src" && property == "device") {
        return normal.starts_with("/dev/video") && normal.size() > 10 &&
               std::all_of(normal.begin() + 10, normal.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    if (element == "rtspsrc" && property == "location") {
        return value.starts_with("rtsp://") || value.starts_with("rtsps://");
    }
    if (element == "srtsink" && property == "uri") return value.starts_with("srt://");
    if (element == "libcamerasrc" && property == "tuning-file") {
        return value.starts_with("/usr/share/libcamera/ipa/rpi/") && value.find("..") == std::string_view::npos;
    }
    return normal.starts_with(kFuzzHlsDir) && normal.size() > kFuzzHlsDir.size();
}

inline bool names_a_file(std::string_view property) {
    for (const auto word : {"file", "filename", "location", "template", "path", "dir", "device", "uri"}) {
        if (property.ends_with(word)) return true;
    }
    return false;
}

// False when the guard admitted what it must refuse.
inline bool guard_holds(std::span<const std::uint8_t> input) {
    const auto text = pipeline_text(input);
    if (camera::validate_custom_pipeline(text, kFuzzHlsDir)) return true;
    for (const auto piece : text::split_white_space(text)) {
        if (piece.starts_with('-')) return false;
    }
    const auto launch = camera::launch_text(text);
    // The only URIs are the RTSP and SRT addresses of their sources and sinks.
    for (auto at = launch.find("://"); at != std::string::npos; at = launch.find("://", at + 1)) {
        const auto head = std::string_view(launch).substr(0, at);
        if (!head.ends_with("rtsp") && !head.ends_with("rtsps") && !head.ends_with("srt")) return false;
    }
    std::string element;
    for (const auto& token : camera::launch_tokens(launch)) {
        using Kind = camera::LaunchToken::Kind;
        switch (token.kind) {
            case Kind::kElement:
                element = text::ascii_lower(token.text);
                if (!camera::is_allowed_element(element) ||
                    std::ranges::find(kWriterWords, element) != kWriterWords.end())
                    return false;
                break;
            case Kind::kProperty: {
                if (element.empty()) return false;
                auto property = text::ascii_lower(token.text);
                std::ranges::replace(property, '_', '-');
                if (names_a_file(property) && !admitted_target(element, property, token.value)) return false;
                break;
            }
            case Kind::kLink:
            case Kind::kReference:
                element.clear();
                break;
            case Kind::kUri:
            case Kind::kOption:
            case Kind::kUnexpected:
                return false;
        }
    }
    return true;
}

}  // namespace brix::fuzz
