#include "services/camera/config/custom_pipeline_guard.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "platform/path_inside.hpp"
#include "services/camera/config/config_validation.hpp"
#include "services/camera/config/launch_tokens.hpp"
#include "services/camera/config/rtsp_userinfo.hpp"
#include "services/camera/pipeline/pipeline_text.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

namespace fs = std::filesystem;
using Kind = LaunchToken::Kind;

// What a property's value may be. Values that name a file, device or address are held to the
// places the built-in pipelines use.
enum class ValueRule {
    kPlain,        // a number, word, host or caps: nothing the element opens
    kHlsFile,      // a file inside the HLS directory
    kHlsTemplate,  // the same, with at most one %d counter in the file name
    kVideoDevice,  // a /dev/video* capture device
    kTuningFile,   // a libcamera tuning file of the fixed tuning directory, only read
    kRtspAddress,  // an rtsp:// or rtsps:// camera address
    kSrtAddress,   // an srt:// address without options
};

struct PropertyRule {
    std::string_view element;
    std::string_view property;
    ValueRule rule = ValueRule::kPlain;
};

// Camera sources, converters, caps filters, queues and tees, and the decoders, encoders,
// parsers, payloaders, muxers and network sinks of the built-in pipelines.
constexpr std::string_view kAllowedElements[] = {
    "videotestsrc", "v4l2src",    "libcamerasrc", "rtspsrc",    "udpsrc",       "rtpjitterbuffer", "rtph264depay",
    "rtph265depay", "decodebin",  "avdec_h264",   "avdec_h265", "videoconvert", "videoscale",      "videorate",
    "videoflip",    "videocrop",  "capsfilter",   "queue",      "tee",          "x264enc",         "x265enc",
    "v4l2h264enc",  "vah264enc",  "vaapih264enc", "vah265enc",  "vaapih265enc", "h264parse",       "h265parse",
    "rtph264pay",   "rtph265pay", "rtpulpfecenc", "rtpredenc",  "mpegtsmux",    "matroskamux",     "udpsink",
    "srtsink",      "hlssink",    "hlssink2",     "fakesink",
};

// The properties each element may carry; every element may also carry "name".
constexpr PropertyRule kAllowedProperties[] = {
    {"videotestsrc", "is-live"},
    {"videotestsrc", "pattern"},
    {"videotestsrc", "num-buffers"},
    {"v4l2src", "device", ValueRule::kVideoDevice},
    {"v4l2src", "norm"},
    {"libcamerasrc", "camera-name"},
    {"libcamerasrc", "tuning-file", ValueRule::kTuningFile},
    {"rtspsrc", "location", ValueRule::kRtspAddress},
    {"rtspsrc", "latency"},
    {"rtspsrc", "drop-on-latency"},
    {"rtspsrc", "protocols"},
    {"udpsrc", "port"},
    {"udpsrc", "caps"},
    {"rtpjitterbuffer", "latency"},
    {"rtpjitterbuffer", "drop-on-latency"},
    {"h264parse", "config-interval"},
    {"h265parse", "config-interval"},
    {"videoflip", "method"},
    {"videocrop", "top"},
    {"videocrop", "bottom"},
    {"videocrop", "left"},
    {"videocrop", "right"},
    {"capsfilter", "caps"},
    {"queue", "leaky"},
    {"queue", "max-size-buffers"},
    {"queue", "max-size-time"},
    {"queue", "max-size-bytes"},
    {"x264enc", "tune"},
    {"x264enc", "speed-preset"},
    {"x264enc", "bitrate"},
    {"x264enc", "key-int-max"},
    {"x264enc", "intra-refresh"},
    {"x264enc", "byte-stream"},
    {"x264enc", "threads"},
    {"x264enc", "sliced-threads"},
    {"x265enc", "tune"},
    {"x265enc", "speed-preset"},
    {"x265enc", "bitrate"},
    {"x265enc", "key-int-max"},
    {"v4l2h264enc", "extra-controls"},
    {"v4l2h264enc", "capture-io-mode"},
    {"vah264enc", "rate-control"},
    {"vah264enc", "bitrate"},
    {"vah264enc", "key-int-max"},
    {"vah265enc", "rate-control"},
    {"vah265enc", "bitrate"},
    {"vah265enc", "key-int-max"},
    {"vaapih264enc", "rate-control"},
    {"vaapih264enc", "bitrate"},
    {"vaapih264enc", "keyframe-period"},
    {"vaapih265enc", "rate-control"},
    {"vaapih265enc", "bitrate"},
    {"vaapih265enc", "keyframe-period"},
    {"rtph264pay", "config-interval"},
    {"rtph264pay", "pt"},
    {"rtph264pay", "mtu"},
    {"rtph264pay", "aggregate-mode"},
    {"rtph265pay", "config-interval"},
    {"rtph265pay", "pt"},
    {"rtph265pay", "mtu"},
    {"rtph265pay", "aggregate-mode"},
    {"rtpulpfecenc", "pt"},
    {"rtpulpfecenc", "percentage"},
    {"rtpredenc", "pt"},
    {"mpegtsmux", "alignment"},
    {"srtsink", "uri", ValueRule::kSrtAddress},
    {"srtsink", "latency"},
    {"srtsink", "mode"},
    {"srtsink", "wait-for-connection"},
    {"srtsink", "passphrase"},
    {"srtsink", "pbkeylen"},
    {"udpsink", "host"},
    {"udpsink", "port"},
    {"udpsink", "sync"},
    {"udpsink", "async"},
    {"fakesink", "sync"},
    {"fakesink", "async"},
    {"fakesink", "silent"},
    {"hlssink", "location", ValueRule::kHlsTemplate},
    {"hlssink", "playlist-location", ValueRule::kHlsFile},
    {"hlssink", "max-files"},
    {"hlssink", "target-duration"},
    {"hlssink2", "location", ValueRule::kHlsTemplate},
    {"hlssink2", "playlist-location", ValueRule::kHlsFile},
    {"hlssink2", "max-files"},
    {"hlssink2", "target-duration"},
};

// Characters of the shell and of gst-launch-1.0's bins, caps lists and ranges.
constexpr std::string_view kForbiddenCharacters = ";|$`(){}<>";

constexpr std::array<std::string_view, 4> kTransportKeys = {"rtsp_transport", "rtsp-transport", "protocols",
                                                            "transport"};

bool guard_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A maximal run of ASCII letters and digits equal to "tcp", ignoring case.
bool holds_tcp_word(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!guard_alnum(text[i])) {
            ++i;
            continue;
        }
        const auto start = i;
        while (i < text.size() && guard_alnum(text[i])) ++i;
        if (text::ascii_lower(text.substr(start, i - start)) == "tcp") return true;
    }
    return false;
}

bool is_transport_key(std::string_view key) {
    return std::ranges::find(kTransportKeys, key) != kTransportKeys.end();
}

// GObject reads "_" in a property name as "-".
std::string canonical_property(std::string_view name) {
    auto canonical = text::ascii_lower(name);
    std::ranges::replace(canonical, '_', '-');
    return canonical;
}

const PropertyRule* property_rule(std::string_view element, std::string_view property) {
    for (const auto& rule : kAllowedProperties) {
        if (rule.element == element && rule.property == property) return &rule;
    }
    return nullptr;
}

// The first character a value (or caps, with "(type)" casts) may not hold: the forbidden ones,
// quotes and escapes, control characters and anything outside ASCII.
std::optional<std::string_view> bad_character(std::string_view value, bool caps) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        const bool cast = caps && (c == '(' || c == ')');
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '\\' ||
            (!cast && kForbiddenCharacters.find(static_cast<char>(c)) != std::string_view::npos)) {
            auto end = i + 1;
            while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
            return value.substr(i, end - i);
        }
    }
    return std::nullopt;
}

bool plain_file_char(char c) {
    return guard_alnum(c) || c == '.' || c == '_' || c == '-';
}

// A file name of plain characters; a template may hold one counter (%d, %05d).
bool plain_file_name(std::string_view name, bool counter_allowed) {
    if (name.empty() || name == "." || name == "..") return false;
    bool counter_seen = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (plain_file_char(name[i])) continue;
        if (name[i] != '%' || !counter_allowed || counter_seen) return false;
        auto end = i + 1;
        while (end < name.size() && end - i <= 2 && name[end] >= '0' && name[end] <= '9') ++end;
        if (end >= name.size() || name[end] != 'd') return false;
        counter_seen = true;
        i = end;
    }
    return true;
}

bool inside_hls_dir(std::string_view value, const fs::path& hls_dir, bool counter_allowed) {
    if (!value.starts_with('/')) return false;
    const fs::path path(value);
    const auto parent = path.parent_path().string();
    if (!std::ranges::all_of(parent, [](char c) { return plain_file_char(c) || c == '/'; })) return false;
    if (!plain_file_name(path.filename().string(), counter_allowed)) return false;
    std::error_code ec;
    const auto dir = fs::weakly_canonical(hls_dir, ec);
    if (ec) return false;
    const auto where = fs::weakly_canonical(parent, ec);
    return !ec && lies_inside(where / path.filename(), dir);
}

bool is_video_device(std::string_view value) {
    if (!std::ranges::all_of(value, [](char c) { return plain_file_char(c) || c == '/' || c == ':'; })) return false;
    std::error_code ec;
    const auto device = fs::weakly_canonical(fs::path(value), ec).string();
    if (ec || !device.starts_with("/dev/video") || device.size() == 10) return false;
    return std::ranges::all_of(device.substr(10), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_srt_address(std::string_view value) {
    if (!value.starts_with("srt://")) return false;
    return std::ranges::all_of(value.substr(6), [](char c) {
        return guard_alnum(c) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']';
    });
}

bool value_allowed(ValueRule rule, std::string_view value, const fs::path& hls_dir) {
    switch (rule) {
        case ValueRule::kPlain:
            // No URI where gst-launch-1.0 could be led to read one as an element.
            return value.find("://") == std::string_view::npos;
        case ValueRule::kHlsFile:
            return inside_hls_dir(value, hls_dir, false);
        case ValueRule::kHlsTemplate:
            return inside_hls_dir(value, hls_dir, true);
        case ValueRule::kVideoDevice:
            return is_video_device(value);
        case ValueRule::kTuningFile:
            return is_safe_tuning_path(value);
        case ValueRule::kRtspAddress:
            return is_ascii_max_512(value) && value.find("://") == value.rfind("://");
        case ValueRule::kSrtAddress:
            return is_srt_address(value);
    }
    return false;
}

std::string blocked_element(std::string_view name) {
    return fmt::format("Pipeline contains blocked element '{}'. Only camera source and encoding elements are allowed.",
                       name);
}

std::string forbidden_property(std::string_view name) {
    return fmt::format(
        "Pipeline contains forbidden property '{}='. Custom pipelines cannot target filesystem paths or URLs.", name);
}

std::string uri_refusal(std::string_view uri) {
    return fmt::format("Pipeline contains a URI '{}'. Only pipeline elements are allowed.", uri);
}

std::string forbidden_character(std::string_view character) {
    return fmt::format("Pipeline contains forbidden character: {}", character);
}

// Judges one property of the element it follows (none after a link or a reference).
// element: the allowlist's entry of the element the property belongs to; null before any.
std::optional<std::string> property_refusal(const LaunchToken& token, const std::string_view* element,
                                            const fs::path& hls_dir) {
    const auto written = text::ascii_lower(token.text);
    if (is_transport_key(written) && holds_tcp_word(token.value)) {
        return fmt::format(
            "Pipeline contains forbidden TCP transport property '{}'. Camera video must use UDP-family transports "
            "only.",
            written);
    }
    if (!element) return forbidden_property(written);
    const auto name = canonical_property(token.text);
    const PropertyRule* rule = name == "name" ? nullptr : property_rule(*element, name);
    if (name != "name" && rule == nullptr) return forbidden_property(written);
    if (auto bad = bad_character(token.value, false)) return forbidden_character(*bad);
    if (!value_allowed(rule ? rule->rule : ValueRule::kPlain, token.value, hls_dir)) return forbidden_property(written);
    return std::nullopt;
}

}  // namespace

bool is_allowed_element(std::string_view factory) {
    return std::ranges::find(kAllowedElements, factory) != std::end(kAllowedElements);
}

std::optional<std::string> validate_custom_pipeline(std::string_view text, const std::filesystem::path& hls_dir) {
    const auto launch = launch_text(text);
    // The element the next property belongs to: its allowlist entry, which outlives the lowered
    // copy. A pointer rather than an optional, which GCC 12 at -O2 takes for maybe-uninitialized.
    const std::string_view* element = nullptr;
    for (const auto& token : launch_tokens(launch)) {
        switch (token.kind) {
            case Kind::kElement: {
                const auto name = text::ascii_lower(token.text);
                const auto allowed = std::ranges::find(kAllowedElements, name);
                if (allowed == std::end(kAllowedElements)) return blocked_element(name);
                element = &*allowed;
                break;
            }
            case Kind::kProperty:
                if (auto refusal = property_refusal(token, element, hls_dir)) return refusal;
                break;
            case Kind::kLink:
                if (auto bad = bad_character(token.text, true)) return forbidden_character(*bad);
                if (token.text.find("://") != std::string_view::npos) return uri_refusal(token.text);
                element = nullptr;
                break;
            case Kind::kReference:
                element = nullptr;
                break;
            case Kind::kUri:
                return uri_refusal(token.text);
            case Kind::kOption:
                // gst-launch-1.0 takes it as its own option; --gst-plugin-load= loads any library.
                return fmt::format("Pipeline contains a command-line option '{}'. Only pipeline elements are allowed.",
                                   token.text);
            case Kind::kUnexpected:
                return forbidden_character(token.text);
        }
    }
    return std::nullopt;
}

std::string redact_for_log(std::string_view text) {
    constexpr std::string_view kPassphrase = "passphrase=";
    constexpr std::string_view kRtspLocation = "rtspsrc location=\"rtsp";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto rest = text.substr(i);
        if (rest.starts_with(kPassphrase)) {
            out += "passphrase=<REDACTED>";
            i += kPassphrase.size();
            const auto end = text.find_first_of("\t\n \"&,?", i);
            i = end == std::string_view::npos ? text.size() : end;
        } else if (rest.starts_with(kRtspLocation)) {
            out += kRtspLocation;
            i += kRtspLocation.size();
            if (i < text.size() && text[i] == 's') out += text[i++];
            if (text.substr(i).starts_with("://")) {
                out += "://";
                i += 3;
            }
            // The quoted address ends at the next double quote.
            const auto address = mask_rtsp_address(text.substr(i), "\"");
            out += address.text;
            i += address.length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace brix::camera
