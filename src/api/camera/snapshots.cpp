/*
 * Serves the stored JPEG stills through the camera's media object, which owns the directory and
 * the deletions. Listing and downloading make no session check of their own, while deleting and
 * pruning take the administrator's claims first, because the audit entry needs the username. A
 * file name from the path is untrusted text: the download checks it here, the deletion leaves that
 * to the media object and turns its error into an HTTP one. Pruning shares its query type, bound
 * and answer with the helpers of media.hpp.
 */
#include "api/camera/snapshots.hpp"

#include <boost/json.hpp>

#include "api/camera/media.hpp"
#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/request_identity.hpp"
#include "http/contained_file.hpp"
#include "http/query_reader.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/media/media_prune.hpp"

namespace brix::api {

http::Response list_snapshots(const http::Request&, const CameraRoutes& routes) {
    boost::json::array items;
    std::uint64_t total_size = 0;
    for (const auto& entry : routes.camera.media().list_snapshots()) {
        total_size += entry.size;
        items.push_back(json::sorted_object({
            {"created_at", boost::json::string(entry.created_at)},
            {"created_at_unix", entry.created_at_unix},
            {"filename", boost::json::string(entry.filename)},
            {"size", entry.size},
        }));
    }
    // Counted before the array is moved into the answer; afterwards items no longer holds the
    // entries.
    const auto total = items.size();
    return http::Response::json(200, json::sorted_object({
                                         {"snapshots", std::move(items)},
                                         {"total", total},
                                         {"total_size_bytes", total_size},
                                     }));
}

http::Response download_snapshot(const http::Request& request, const CameraRoutes& routes) {
    const auto name = request.decoded_path_param("filename");
    // The check comes before the name is joined to the directory, so a name that is not a plain
    // .jpg media name never becomes a path.
    if (!camera::is_media_name(name, ".jpg")) throw AppError::bad_request("Invalid filename");
    const auto& dir = routes.camera.media().snapshots_dir();
    auto answer = http::contained_file_answer(request, dir, dir / name, {"Snapshot not found", "Snapshot not found"});
    // A 304 carries no body, so it gets no content type.
    if (answer.status() != 304) answer.headers().set("Content-Type", "image/jpeg");
    return answer;
}

http::Response delete_snapshot(const http::Request& request, const CameraRoutes& routes) {
    const auto claims = auth::require_admin(request);
    const auto name = request.decoded_path_param("filename");
    // A failed deletion throws here, so the log line and the audit row below exist only for files
    // that were really deleted.
    if (auto deleted = routes.camera.media().delete_snapshot(name); !deleted) throw media_error(deleted.error());
    routes.app_log.log("info", "camera", "Snapshot deleted: " + name);
    audit::record(routes.database, claims.username, "camera.snapshot.delete", name, request.peer, routes.clock);
    return http::Response::json(200, json::sorted_object({{"status", "deleted"}}));
}

http::Response prune_snapshots(const http::Request& request, const CameraRoutes& routes) {
    // The query is read before the role is checked, so a malformed query gets its own error answer
    // even from a caller who is not an administrator.
    auto query = http::read_query<KeepNewestQuery>(request);
    if (!query) return std::move(query.error());
    const auto claims = auth::require_admin(request);
    const auto keep = keep_newest_bound(*query, 500);
    const auto pruned = camera::prune_oldest_snapshots(routes.camera.media(), keep);
    return prune_answer(request, routes, claims, "snapshot", "camera.snapshots.prune", keep, pruned);
}

}  // namespace brix::api
