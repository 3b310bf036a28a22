/*
 * Serves backup creation, listing, download, scheduler status and restore on top of the backup
 * services. Except for the status, the handlers require an admin, and service failures are mapped
 * to HTTP errors in one place. The restore is the delicate path: it reserves an attempt with the
 * failure limiter, stops the camera and telemetry just before the live database is written, then
 * ends all sessions. A flag set by the service's callback carries the fact that the write was
 * reached, so sessions end even when the restore fails after that point.
 */
#include "api/backup/backup.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include "app_log/app_logger.hpp"
#include "auth/attempt_reservation.hpp"
#include "auth/request_identity.hpp"
#include "auth/session_cookie.hpp"
#include "auth/session_ends.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "http/contained_file.hpp"
#include "http/query_reader.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "services/backup/backup_listing.hpp"
#include "services/backup/backup_scheduler.hpp"
#include "services/backup/resolve_backup.hpp"
#include "services/backup/restore_backup.hpp"
#include "services/backup/take_backup.hpp"
#include "services/camera/camera_service.hpp"
#include "services/ota/database_copy.hpp"
#include "services/telemetry/telemetry_service.hpp"

namespace brix::api {

// Optional fields tell an absent parameter from a zero: an absent limit takes the default page,
// while limit=0 is raised to 1.
struct BackupListQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};
// The descriptions stand outside the unnamed namespace, right after their structs; a member left
// out of the list is invisible to reflection.
BOOST_DESCRIBE_STRUCT(BackupListQuery, (), (limit, offset))

struct RestoreRequest {
    std::string filename;
};
BOOST_DESCRIBE_STRUCT(RestoreRequest, (), (filename))

namespace {

constexpr std::uint32_t kDefaultListPage = 50;
constexpr std::uint32_t kLongestPage = 200;

// The declared record's members in their order.
boost::json::object status_object(const backup::BackupStatus& status) {
    // Boost.JSON keeps members in insertion order, so the order of these assignments is the order
    // the client receives. The nullable fields are present in the object even when they have no
    // value.
    boost::json::object out;
    out["enabled"] = status.enabled;
    out["interval_hours"] = status.interval_hours;
    out["retention"] = status.retention;
    out["last_run_at"] = json::nullable(status.last_run_at);
    out["last_run_ok"] = status.last_run_ok;
    out["last_run_error"] = json::nullable(status.last_run_error);
    out["last_filename"] = json::nullable(status.last_filename);
    out["next_run_at"] = json::nullable(status.next_run_at);
    return out;
}

// The switch has no default, which lets a compiler warn when a new kind is not handled. kFailed
// leaves the switch and is answered as an internal error, as is a value outside the enumeration.
AppError answer_for(const backup::BackupFailure& failure) {
    switch (failure.kind) {
        case backup::FailureKind::kRefused:
            return AppError::bad_request(failure.text);
        case backup::FailureKind::kNotFound:
            return AppError::not_found(failure.text);
        case backup::FailureKind::kUnavailable:
            return AppError::service_unavailable(failure.text);
        case backup::FailureKind::kFailed:
            break;
    }
    return AppError::internal(failure.text);
}

// The live write is next: nothing may go on using the database's old contents. Both are
// stopped whatever the outcome and left stopped; their failures change nothing here.
void stop_for_restore(const BackupRoutes& routes) {
    (void)routes.camera.stop(camera::kStopRestore);
    (void)routes.telemetry.stop();
    // Flushed last, so that lines logged while the two services were stopping are covered as well.
    routes.app_log.flush();
}

}  // namespace

http::Response create_backup(const http::Request& request, const BackupRoutes& routes) {
    auth::require_admin(request);
    const auto made = backup::take_backup(routes.database.path(), routes.backups_dir);
    if (!made) throw answer_for(made.error());
    routes.app_log.log("info", "backup",
                       fmt::format("Backup created: {} ({} bytes)", made->file_name, made->size_bytes));
    return http::Response::json(201, json::sorted_object({
                                         {"filename", boost::json::string(made->file_name)},
                                         {"status", "ok"},
                                     }));
}

http::Response list_backups(const http::Request& request, const BackupRoutes& routes) {
    auto query = http::read_query<BackupListQuery>(request);
    // A query that cannot be read is answered before the admin check, so that answer does not
    // depend on who asks.
    if (!query) return std::move(query.error());
    auth::require_admin(request);
    // Out-of-range limits are adjusted and not refused: absent gives 50, 0 gives 1 and 500 gives
    // 200. The response reports the adjusted value, so a client should page by the limit it gets
    // back.
    const auto limit = std::clamp<std::uint32_t>(query->limit.value_or(kDefaultListPage), 1, kLongestPage);
    const auto offset = query->offset.value_or(0);

    const auto listing = backup::list_backup_page(routes.backups_dir, offset, limit);
    boost::json::array page;
    for (const auto& entry : listing.page) {
        page.push_back(json::sorted_object({
            {"filename", boost::json::string(entry.name)},
            {"size", entry.size},
        }));
    }
    // Stays JSON null when the listing has no oldest time, so a client can tell that from a time
    // of 0.
    boost::json::value oldest_unix = nullptr;
    if (listing.oldest_unix) oldest_unix = *listing.oldest_unix;
    return http::Response::json(200, json::sorted_object({
                                         {"backups", std::move(page)},
                                         {"fs_free_bytes", listing.disk.avail_bytes},
                                         {"fs_total_bytes", listing.disk.size_bytes},
                                         {"limit", limit},
                                         {"offset", offset},
                                         {"oldest_unix", std::move(oldest_unix)},
                                         {"total", listing.total},
                                         {"total_size_bytes", listing.total_size_bytes},
                                     }));
}

http::Response download_backup(const http::Request& request, const BackupRoutes& routes) {
    auth::require_admin(request);
    const auto name = request.decoded_path_param("filename");
    // Judged on the decoded name, the same string that is joined to the directory below, so "%2F"
    // is seen as the slash it stands for. The check must stay ahead of the join.
    if (!backup::is_backup_name(name)) throw AppError::bad_request("Invalid filename");
    auto answer = http::contained_file_answer(request, routes.backups_dir, routes.backups_dir / name,
                                              {"Backup not found", "Backup not found"});
    // A 304 has no body, so it is left without the headers that describe one; other answers are
    // marked as a binary attachment under the backup's name.
    if (answer.status() != 304) {
        answer.headers().set("Content-Type", "application/octet-stream");
        answer.headers().set("Content-Disposition", http::attachment_disposition(name));
    }
    return answer;
}

http::Response backup_schedule_status(const http::Request&, const BackupRoutes& routes) {
    return http::Response::json(200, status_object(routes.scheduler.status()));
}

http::Response restore_backup(const http::Request& request, const BackupRoutes& routes) {
    // Extra members in the body are ignored here and do not make the request fail.
    auto body = http::read_json_record<RestoreRequest>(request, json::UnknownMembers::kIgnore);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    // The prefix gives restores their own count per peer, apart from other kinds of attempt that
    // may use the same limiter.
    const std::string key = "restore:" + request.peer;
    // Reserved before the restore starts, so a peer over its limit is turned away before any file
    // is opened or service stopped.
    auto attempt = auth::AttemptReservation::take(routes.failures, {key});
    if (!attempt) {
        routes.app_log.log("warn", "backup", "Backup restore rate-limited for " + request.peer);
        throw AppError::forbidden("rate limited");
    }
    bool wrote_live = false;
    // The callback stops the services first and sets the flag after. If the restore is refused
    // before its write, the callback has not run: the camera and telemetry keep going and no
    // session ends.
    const auto restored = backup::restore_backup(routes.backups_dir, body->filename, routes.database, [&] {
        stop_for_restore(routes);
        wrote_live = true;
    });
    // The restore ended every session in the copy it wrote, this one included; the sockets those
    // sessions opened close once it is written, or may be (a failure on the way).
    if (wrote_live) routes.sessions.ended_for_everyone();
    if (!restored) {
        // Only failures the service marks as counted go against the peer; the others are answered
        // the same way but not recorded as a failed attempt.
        if (restored.error().counted) attempt->failed();
        throw answer_for(restored.error().failure);
    }
    attempt->succeeded();
    // The restored database is the one to keep: a rollback of an update on trial must not undo it.
    if (auto dropped = ota::drop_database_copy(ota::DatabaseCopyPlace(routes.database.path())); !dropped)
        routes.app_log.log("warn", "backup", "Could not drop the update's database copy: " + dropped.error());
    routes.app_log.log("warn", "backup", "Backup restored from: " + body->filename);
    auto response = http::Response::json(
        200, json::sorted_object({
                 {"message",
                  "Backup restored successfully. Camera and telemetry services were stopped for the restore and "
                  "must be restarted manually."},
                 {"sign_in_required", true},
                 {"status", "restored"},
             }));
    // The caller's own session ended with the rest, so its cookie is removed along with the
    // sign_in_required flag in the body.
    response.headers().add("Set-Cookie", auth::session_removal_cookie());
    return response;
}

}  // namespace brix::api
