/*
 * Names a recording, locates its companion files and keeps its JSON sidecar from start to stop.
 * free_recording_name turns the stem from recording_stem into an unused file name; recording_meta
 * builds the sidecar's first content and write_recording_meta stores it. finalise_recording_meta
 * later reads that file back, adds how the recording ended and stores it again, so the sidecar on
 * disk is what links start and stop. Both writes go through replace_file, whose failure says
 * whether the write or the rename went wrong.
 */
#include "services/camera/media/recording.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "clock/rfc3339.hpp"
#include "error/errno_text.hpp"
#include "json/parse_unique.hpp"
#include "json/pretty.hpp"
#include "platform/file_write.hpp"
#include "platform/text_file.hpp"
#include "release_version.hpp"
#include "services/camera/camera_log.hpp"
#include "services/camera/media/matroska_duration.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

std::string shown(const std::filesystem::path& path) {
    return text::sanitize_for_log(path.string());
}

// An absent read stays absent; text is trimmed so that a closing newline does not reach the
// sidecar. The fallback to "standard" below replaces only an absent result, not an empty string.
std::optional<std::string> trimmed_file(const std::filesystem::path& path) {
    return read_text_file(path).transform([](const std::string& text) { return std::string(text::trim(text)); });
}

// stat follows symbolic links, so a linked recording reports the size of the file it points to.
std::optional<std::uint64_t> size_following_links(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

std::string recording_stem(std::string_view prefix, Clock::System now) {
    const auto since_epoch = now.time_since_epoch();
    // Floor, not truncation, keeps the remainder between 0 and 999 even before 1970: -0.25 s
    // splits into -1 s and 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
    const time_t whole = static_cast<time_t>(seconds.count());
    struct tm local {};
    ::localtime_r(&whole, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    return fmt::format("{}{}{}.{:03}", prefix, prefix.empty() ? "" : "_", stamp, millis);
}

// Tries the plain name first, then counts up: with T.mkv and T_1.mkv present, the stem T gives
// T_2.mkv. Nothing is created here; the name is taken once the caller writes the file.
std::string free_recording_name(const std::filesystem::path& dir, std::string_view stem) {
    const auto taken = [&](const std::string& name) {
        struct stat info {};
        return ::stat((dir / name).c_str(), &info) == 0;
    };
    auto name = fmt::format("{}.mkv", stem);
    for (std::uint64_t counter = 1; taken(name); ++counter) name = fmt::format("{}_{}.mkv", stem, counter);
    return name;
}

// Only the last extension goes: 2025-06-01_14-03-27.512.mkv keeps its milliseconds and becomes
// 2025-06-01_14-03-27.512.meta.json. The path must therefore still end in .mkv, or .512 would be
// cut off instead. replace_extension adds the dot that the argument lacks.
std::filesystem::path companion_path(const std::filesystem::path& recording, std::string_view extension) {
    auto path = recording;
    return path.replace_extension(extension);
}

boost::json::object recording_meta(const Paths& paths, const std::filesystem::path& recording,
                                   const CameraConfig& config, bool osd_enabled, Clock::System started) {
    const auto name = recording.filename().string();
    boost::json::object camera{
        {"bitrate", config.bitrate},
        {"camera_type", config.camera_type},
        {"destination_host", config.destination_host},
        {"destination_port", config.destination_port},
        {"encoder_codec", config.encoder_codec},
        {"framerate", config.framerate},
        {"keyframe_interval", config.keyframe_interval},
        {"osd_enabled", osd_enabled},
        {"protocol", config.protocol},
        {"recording_prefix", config.recording_prefix},
        {"resolution_height", config.resolution_height},
        {"resolution_width", config.resolution_width},
    };
    // Stays null when the version file cannot be read, so the key is present either way.
    boost::json::value image_version = nullptr;
    if (auto version = trimmed_file(paths.at("/etc/zub/version"))) image_version = boost::json::string(*version);
    return boost::json::object{
        {"brix_server_version", BRIX_VERSION},
        {"camera", std::move(camera)},
        {"image_version", std::move(image_version)},
        {"recording_file", text::is_valid_utf8(name) ? name : recording.string()},
        {"schema", kRecordingMetaSchema},
        {"started_at", format_rfc3339_utc(started)},
        {"variant", trimmed_file(paths.at("/etc/zub/variant")).value_or("standard")},
    };
}

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                 std::function<void()> before_rename) {
    // The temporary name is the target's own with ".new" added, which is the name the callers' log
    // lines print.
    const auto replaced = platform::write_file(
        target, bytes,
        {.replace_through = target.filename().string() + ".new", .before_rename = std::move(before_rename)});
    if (replaced) return {};
    return std::unexpected(ReplaceFailure{replaced.error().at_rename(), replaced.error().error.message()});
}

void write_recording_meta(const std::filesystem::path& recording, const boost::json::object& meta) {
    const auto sidecar = sidecar_path(recording);
    const auto written = replace_file(sidecar, json::pretty_sorted(meta));
    if (written) {
        camera_log()->info("recording-meta: wrote {}", shown(sidecar));
    } else if (written.error().at_rename) {
        camera_log()->warn("recording-meta: rename {}.new \u2192 {} failed: {}", shown(sidecar), shown(sidecar),
                           written.error().error);
    } else {
        camera_log()->warn("recording-meta: write {}.new failed: {}", shown(sidecar), written.error().error);
    }
}

bool finalise_recording_meta(const std::filesystem::path& recording, Clock::System now, std::int64_t started_at,
                             std::string_view stop_reason, DurationSource source) {
    const auto sidecar = sidecar_path(recording);
    std::string text;
    {
        // The stream lives only in this block, so the sidecar is closed before it is replaced
        // further down.
        std::ifstream in(sidecar, std::ios::binary);
        if (!in) {
            camera_log()->warn("recording-meta finalise: sidecar {} missing ({}); skipping", shown(sidecar),
                               errno_text());
            return true;
        }
        std::ostringstream content;
        content << in.rdbuf();
        text = std::move(content).str();
    }
    auto parsed = json::parse_unique(text);
    if (!parsed) {
        camera_log()->warn("recording-meta finalise: parse {} failed: {}", shown(sidecar), parsed.error());
        return true;
    }
    auto* meta = parsed->if_object();
    if (meta == nullptr) {
        camera_log()->warn("recording-meta finalise: {} is not an object", shown(sidecar));
        return true;
    }
    const auto now_s = static_cast<std::int64_t>(unix_seconds(now));
    const auto held = [&]() -> std::int64_t {
        // Both sides are whole Unix seconds: started at 940 and stopped at 1000 gives 60.
        if (source == DurationSource::kClock) return now_s - started_at;
        const auto last_frame = matroska_last_frame_time(recording);
        // The cast drops the fraction: a last frame at 59.9 s counts as 59. started_at plays no
        // part on this path.
        return last_frame ? std::chrono::duration_cast<std::chrono::seconds>(*last_frame).count() : 0;
    }();
    // A clock set back since the start makes the difference negative; without this floor the
    // unsigned cast would turn it into an enormous duration.
    const auto duration = static_cast<std::uint64_t>(std::max<std::int64_t>(held, 0));
    const auto size = size_following_links(recording);
    (*meta)["stopped_at"] = format_rfc3339_utc(now);
    (*meta)["duration_s"] = duration;
    if (size) (*meta)["final_size_bytes"] = *size;
    (*meta)["stop_reason"] = stop_reason;
    // The parsed object was edited in place, so writing it whole carries over the keys set at the
    // start.
    const auto written = replace_file(sidecar, json::pretty_sorted(*meta));
    if (!written) {
        if (written.error().at_rename) {
            camera_log()->warn("recording-meta finalise: rename failed: {}", written.error().error);
        } else {
            camera_log()->warn("recording-meta finalise: write {}.new failed: {}", shown(sidecar),
                               written.error().error);
        }
        // The one path that returns false: the parsed sidecar was sound and only storing it
        // failed, so a later call can do the work again.
        return false;
    }
    camera_log()->info("recording-meta: finalised {} (duration={} s, size={})", shown(sidecar), duration,
                       size ? std::to_string(*size) : std::string("unknown"));
    return true;
}

}  // namespace brix::camera
