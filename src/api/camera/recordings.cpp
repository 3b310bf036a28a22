/*
 * Serves the recordings kept by the camera's media store and starts and stops new ones through the
 * camera service. Handlers that take a file name check it before joining it to the recordings
 * directory. Listing, deleting and pruning also tell the store which recording is active, so that
 * it can treat the file still being written differently. Changes run in a fixed order: role check,
 * action, application log, audit row, answer; a failed action throws and leaves neither log line
 * nor audit row.
 */
#include "api/camera/recordings.hpp"

#include <algorithm>

#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include "api/camera/control.hpp"
#include "api/camera/errors.hpp"
#include "api/camera/media.hpp"
#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/request_identity.hpp"
#include "clock/clock.hpp"
#include "device/disk_usage.hpp"
#include "http/contained_file.hpp"
#include "http/query_reader.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/media/media_prune.hpp"
#include "services/camera/media/recording.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::api {

// Absent members stay empty, so the handler can tell a missing limit from a limit of 0.
struct RecordingsQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    std::optional<std::string> q;
};
// The query reader finds the parameters by these names, which makes the member names part of the
// route's interface.
BOOST_DESCRIBE_STRUCT(RecordingsQuery, (), (limit, offset, q))

namespace {

// Counted in bytes of UTF-8, not in characters, so a filter in a non-Latin script may hold fewer
// letters.
constexpr std::size_t kFilterBytes = 256;

// Details a recording may lack are left out of the object instead of being sent as null.
boost::json::value item(const camera::RecordingEntry& entry) {
    std::vector<json::Member> members{
        {"created_at", boost::json::string(entry.created_at)},
        {"filename", boost::json::string(entry.filename)},
        {"has_thumbnail", entry.has_thumbnail},
        {"size", entry.size},
    };
    if (entry.brix_server_version)
        members.emplace_back("brix_server_version", boost::json::string(*entry.brix_server_version));
    if (entry.duration_s) members.emplace_back("duration_s", *entry.duration_s);
    if (entry.elapsed_s) members.emplace_back("elapsed_s", *entry.elapsed_s);
    // Present just for the recording in progress; a reader takes its absence as false.
    if (entry.is_active) members.emplace_back("is_active", true);
    if (entry.stop_reason) members.emplace_back("stop_reason", boost::json::string(*entry.stop_reason));
    return json::sorted_object(std::move(members));
}

// The filter as the entries are matched against it: trimmed, at most 256 bytes, lower case;
// nothing when it leaves no text.
std::optional<std::string> name_filter(const std::optional<std::string>& q) {
    if (!q) return std::nullopt;
    // Repaired to valid UTF-8 first, because the cut on a character boundary and the lower-casing
    // both work on whole characters. With 255 ASCII letters followed by a two-byte one, the cut
    // keeps the 255 and drops the last whole.
    const auto valid = text::to_valid_utf8(*q);
    const auto cut = text::truncate_on_char_boundary(text::trim(valid), kFilterBytes);
    if (cut.empty()) return std::nullopt;
    return text::unicode_lower(cut);
}

std::uint64_t now_seconds(const CameraRoutes& routes) {
    return unix_seconds(routes.clock.system_now());
}

// The answer shared by start and stop; an empty file name means there was no recording to stop.
http::Response recording_answer(std::string_view filename, std::string_view status) {
    return http::Response::json(200, json::sorted_object({
                                         {"filename", boost::json::string(filename)},
                                         {"status", boost::json::string(status)},
                                     }));
}

}  // namespace

// Filters first and cuts the page afterwards, so "total" counts the matches and not the files in
// the directory.
http::Response list_recordings(const http::Request& request, const CameraRoutes& routes) {
    auto query = http::read_query<RecordingsQuery>(request);
    if (!query) return std::move(query.error());
    // A limit of 0 becomes 1 and 5000 becomes 1000. The answer carries the bounded value, so a
    // client should page by that one.
    const auto limit = std::clamp<std::uint32_t>(query->limit.value_or(100), 1, 1000);
    const auto offset = query->offset.value_or(0);

    auto entries = routes.camera.media().list_recordings(routes.camera.active_recording(), now_seconds(routes));
    if (const auto filter = name_filter(query->q)) {
        std::erase_if(entries, [&](const camera::RecordingEntry& entry) {
            // Both sides are lower-cased the same way, so "CAM" finds "cam_1.mp4"; the text may
            // stand anywhere in the name.
            return !text::unicode_lower(entry.filename).contains(*filter);
        });
    }
    const auto total = entries.size();
    // Both ends are held to the total, so an offset past the end gives an empty page and no error.
    // With 230 matches, offset 200 and limit 100 the page runs from 200 to 230; with offset 500
    // both ends are 230.
    const auto first = std::min<std::size_t>(offset, total);
    const auto last = std::min<std::size_t>(first + limit, total);
    boost::json::array page;
    page.reserve(last - first);
    for (auto at = first; at < last; ++at) page.push_back(item(entries[at]));

    // Measured at the root path. If it cannot be read, the answer carries the values of a default
    // DiskUsage and the list is still sent.
    const auto disk = device::disk_usage(routes.paths.at("/")).value_or(device::DiskUsage{});
    return http::Response::json(200, json::sorted_object({
                                         {"disk_free_bytes", disk.avail_bytes},
                                         {"disk_total_bytes", disk.size_bytes},
                                         {"limit", limit},
                                         {"offset", offset},
                                         {"recordings", std::move(page)},
                                         {"total", total},
                                     }));
}

// The directory is passed along with the joined path so that contained_file_answer can hold the
// file to it, in addition to the name check.
http::Response download_recording(const http::Request& request, const CameraRoutes& routes) {
    auth::require_admin(request);
    const auto name = request.decoded_path_param("filename");
    validate_media_filename(name);
    const auto& dir = routes.camera.media().recordings_dir();
    auto answer = http::contained_file_answer(request, dir, dir / name, {"Recording not found", "Recording not found"});
    // A 304 answer has no body to describe, so its headers are left as they are. Otherwise the
    // generic type and the attachment disposition make the browser save the file and not play it.
    if (answer.status() != 304) {
        answer.headers().set("Content-Type", "application/octet-stream");
        answer.headers().set("Content-Disposition", http::attachment_disposition(name));
    }
    return answer;
}

http::Response recording_thumbnail(const http::Request& request, const CameraRoutes& routes) {
    const auto name = request.decoded_path_param("filename");
    validate_media_filename(name);
    const auto& dir = routes.camera.media().recordings_dir();
    // The name in the URL is the recording's; the thumbnail's own path is derived from it and lies
    // beside it in the same directory.
    const auto thumbnail = camera::companion_path(dir / name, "thumb.jpg");
    auto answer =
        http::contained_file_answer(request, dir, thumbnail, {"Recording not found", "Thumbnail not available"});
    if (answer.status() != 304) {
        answer.headers().set("Content-Type", "image/jpeg");
        auto disposition = http::attachment_disposition(thumbnail.filename().string());
        // Keeps the file name part and swaps the leading word: "attachment; filename=..." turns
        // into "inline; filename=...", so the image is shown in the page. This relies on a
        // semicolon in the text, as substr throws when find returns npos.
        answer.headers().set("Content-Disposition", "inline" + disposition.substr(disposition.find(';')));
    }
    return answer;
}

// The active recording is handed over so that the store can refuse to remove it, which media_error
// turns into 409.
http::Response delete_recording(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    const auto name = request.decoded_path_param("filename");
    validate_media_filename(name);
    if (auto deleted = routes.camera.media().delete_recording(name, routes.camera.active_recording()); !deleted) {
        throw media_error(deleted.error());
    }
    routes.app_log.log("info", "camera", "Recording deleted: " + name);
    // Written after the store reports success, so an audit row stands for a file that was really
    // deleted.
    audit::record(routes.database, claims.username, "camera.recording.delete", name, request.peer, routes.clock);
    return http::Response::json(200, json::sorted_object({{"status", "deleted"}}));
}

// Keeps the newest 50 recordings unless the query says otherwise, bounded by keep_newest_bound.
// The active recording and the current time go to the prune along with the count.
http::Response prune_recordings(const http::Request& request, const CameraRoutes& routes) {
    auto query = http::read_query<KeepNewestQuery>(request);
    if (!query) return std::move(query.error());
    const auto claims = auth::require_admin(request);
    const auto keep = keep_newest_bound(*query, 50);
    const auto pruned = camera::prune_oldest_recordings(routes.camera.media(), keep, routes.camera.active_recording(),
                                                        now_seconds(routes));
    return prune_answer(request, routes, claims, "recording", "camera.recordings.prune", keep, pruned);
}

http::Response start_recording(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    // The configuration is read from the store on each start, so settings saved since the last
    // recording apply to this one.
    const auto config = load_stored_camera_config(routes);
    const auto started = routes.camera.start_recording(config);
    // The service reports a refusal as text, and map_camera_error picks the status from it; on
    // success the same result holds the new file's name.
    if (!started) throw map_camera_error(started.error());
    routes.app_log.log("info", "camera", "Recording started: " + *started);
    audit::record(routes.database, claims.username, "camera.recording.start", *started, request.peer, routes.clock);
    return recording_answer(*started, "recording");
}

// Stopping when nothing is being recorded is no error: the answer is still 200 with "stopped" and
// an empty file name.
http::Response stop_recording(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    const auto stopped = routes.camera.stop_recording();
    routes.app_log.log("info", "camera", "Recording stopped");
    // The audit row needs a file name, so it is written when a recording was really stopped; the
    // application log gets its line either way.
    if (stopped) {
        audit::record(routes.database, claims.username, "camera.recording.stop", *stopped, request.peer, routes.clock);
    }
    return recording_answer(stopped.value_or(""), "stopped");
}

}  // namespace brix::api
