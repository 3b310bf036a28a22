/*
 * Creates, lists, downloads and restores database backups as files of one directory, and reports
 * the scheduler's state. A file name from a client passes validate_filename before it is joined to
 * that directory, and the path it leads to is checked again, because a plain name may still be a
 * link. Creating checks free space first. Restoring takes a place in the failure limiter, stops
 * the camera and telemetry services, and then lets restore_database write the live database.
 * Failures leave the handlers mostly as thrown AppErrors, while query and body errors are returned
 * as ready responses.
 */
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include "api/updates/backup_routes.hpp"
#include "app_log/app_logger.hpp"
#include "auth/attempt_reservation.hpp"
#include "auth/request_identity.hpp"
#include "config/env.hpp"
#include "db/database.hpp"
#include "device/disk_usage.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "http/contained_file.hpp"
#include "http/query_reader.hpp"
#include "json/sorted_object.hpp"
#include "platform/path_inside.hpp"
#include "services/backup/backup_scheduler.hpp"
#include "services/backup/restore_database.hpp"
#include "services/backup/sqlite_backup.hpp"
#include "services/camera/camera_service.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::api {

// Both members are optional so that list_backups can tell an absent parameter, which takes a
// default, from one that was sent and must be clamped.
struct BackupListQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};
BOOST_DESCRIBE_STRUCT(BackupListQuery, (), (limit, offset))

struct RestoreRequest {
    std::string filename;
};
BOOST_DESCRIBE_STRUCT(RestoreRequest, (), (filename))

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFloorMarginMb = 50;
constexpr std::uint32_t kDefaultListPage = 50;
constexpr std::uint32_t kLongestPage = 200;

// The free space a backup needs, in MiB: ZUB_BACKUP_MIN_FREE_MB as written (digits, an optional
// '+'), else room for twice the database plus a margin. The size comes from stat: nothing here
// opens the live file.
std::uint64_t free_space_floor_mb(const fs::path& db_path) {
    // A value that does not parse is passed over, and the floor is computed as if the variable
    // were unset. A value of 0 does parse, and switches the space check in create_backup off.
    if (auto set = config::env_utf8("ZUB_BACKUP_MIN_FREE_MB")) {
        if (auto mb = text::parse_unsigned(*set)) return *mb;
    }
    struct stat info {};
    if (::stat(db_path.c_str(), &info) != 0) return kFloorMarginMb;
    // The size is doubled before the division, so less is lost to rounding down. A database of 700
    // KiB gives 1433600 / 1048576 = 1, plus 50 makes 51 MiB; one of 10 MiB gives 20 + 50 = 70.
    return 2 * static_cast<std::uint64_t>(info.st_size) / kMiB + kFloorMarginMb;
}

struct ListedBackup {
    std::string name;
    std::uint64_t size = 0;
    struct timespec modified {};
};

bool newer(const ListedBackup& a, const ListedBackup& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
}

// Every ".db" entry, also ones this system did not make; the ".tmp" files of a copy under way
// never show. An entry whose details cannot be read counts with size 0 at the epoch.
std::vector<ListedBackup> listed_backups(const fs::path& dir) {
    std::vector<ListedBackup> listed;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable directory from throwing: the loop does
    // not start and the list is empty. An error part way through ends the loop and keeps the
    // entries gathered so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().native();
        // Names go into a JSON answer, which must be UTF-8, so a name in other bytes is left out
        // instead of spoiling the whole list.
        if (!text::is_valid_utf8(name) || name.size() < 3 || !name.ends_with(".db")) continue;
        ListedBackup entry{.name = std::move(name)};
        struct stat info {};
        // lstat does not follow links, so a link is listed with its own size and time, not those
        // of its target.
        if (::lstat(it->path().c_str(), &info) == 0) {
            entry.size = static_cast<std::uint64_t>(info.st_size);
            entry.modified = info.st_mtim;
        }
        listed.push_back(std::move(entry));
    }
    // Newest first, down to the nanosecond. Entries with equal times keep the order the directory
    // gave them.
    std::ranges::stable_sort(listed, newer);
    return listed;
}

boost::json::value optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return boost::json::string(*text);
}

// The declared record's members in their order.
boost::json::object status_object(const backup::BackupStatus& status) {
    // A Boost.JSON object keeps insertion order, so the order of these statements is the order in
    // the answer.
    boost::json::object out;
    out["enabled"] = status.enabled;
    out["interval_hours"] = status.interval_hours;
    out["retention"] = status.retention;
    out["last_run_at"] = optional_text(status.last_run_at);
    out["last_run_ok"] = status.last_run_ok;
    out["last_run_error"] = optional_text(status.last_run_error);
    out["last_filename"] = optional_text(status.last_filename);
    out["next_run_at"] = optional_text(status.next_run_at);
    return out;
}

// Why a named backup cannot be restored; a missing file is not counted by the limiter.
struct Refusal {
    // The error is thrown to the client as it stands; counts tells restore_backup whether to
    // settle the attempt as failed first.
    AppError error;
    bool counts;
};

// The canonical path of a named file directly in the backups directory.
std::expected<fs::path, Refusal> resolve_backup(const fs::path& backups_dir, const std::string& name) {
    std::error_code ec;
    // Both paths are made canonical before they are compared, otherwise a data directory reached
    // through a link would make each of its own files look as if it lay outside.
    const auto dir = fs::canonical(backups_dir, ec);
    if (ec) return std::unexpected(Refusal{AppError::not_found("Backup not found"), true});
    auto file = fs::canonical(backups_dir / name, ec);
    if (ec) return std::unexpected(Refusal{AppError::not_found("Backup not found"), false});
    // A valid name can still be a link. If "old.db" points to a file elsewhere, canonical follows
    // it there, and the request is refused and counted.
    if (!lies_inside(file, dir)) return std::unexpected(Refusal{AppError::bad_request("Invalid filename"), true});
    return file;
}

}  // namespace

http::Response create_backup(const http::Request& request, const BackupRoutes& routes) {
    auth::require_admin(request);
    if (auto made = sqlite_backup::ensure_backups_dir(routes.backups_dir); !made) {
        throw AppError::service_unavailable("Backup storage is not writable: " + made.error());
    }
    const auto& db_path = routes.database.path();
    // A floor of 0 skips the disk query altogether.
    if (const auto floor = free_space_floor_mb(db_path); floor > 0) {
        // Without a figure from df the backup goes ahead.
        const auto free = device::free_disk_mb(routes.backups_dir);
        if (free && *free < floor) {
            throw AppError::bad_request(
                fmt::format("Insufficient disk space for backup: need {} MB free, have {} MB. Prune old backups or "
                            "set ZUB_BACKUP_MIN_FREE_MB=0 to override.",
                            floor, *free));
        }
    }
    // Failure comes back in two ways: an error value becomes a service-unavailable answer carrying
    // its reason, and an exception becomes an internal error. The result is declared outside the
    // try because it is read after it.
    std::expected<sqlite_backup::BackupOutcome, std::string> made;
    try {
        made = sqlite_backup::create_backup(db_path, routes.backups_dir);
    } catch (const std::exception& e) {
        throw AppError::internal(std::string("Backup worker failed: ") + e.what());
    }
    if (!made) throw AppError::service_unavailable("Backup failed: " + made.error());
    routes.app_log.log("info", "backup",
                       fmt::format("Backup created: {} ({} bytes)", made->file_name, made->size_bytes));
    return http::Response::json(201, json::sorted_object({
                                         {"filename", boost::json::string(made->file_name)},
                                         {"status", "ok"},
                                     }));
}

http::Response list_backups(const http::Request& request, const BackupRoutes& routes) {
    auto query = http::read_query<BackupListQuery>(request);
    if (!query) return std::move(query.error());
    auth::require_admin(request);
    // A limit of 0 becomes 1 and a limit of 500 becomes 200. The clamped value is the one reported
    // back, so a client can step its offset by it.
    const auto limit = std::clamp<std::uint32_t>(query->limit.value_or(kDefaultListPage), 1, kLongestPage);
    const auto offset = query->offset.value_or(0);

    const auto listed = listed_backups(routes.backups_dir);
    // The sum and the oldest time cover the whole list, not just the page returned.
    std::uint64_t total_size = 0;
    std::optional<std::int64_t> oldest;
    for (const auto& entry : listed) {
        total_size += entry.size;
        if (!oldest || entry.modified.tv_sec < *oldest) oldest = entry.modified.tv_sec;
    }
    // Both ends are capped at the list size. With 120 backups, offset 100 and limit 50 the page
    // runs from 100 to 120 and holds 20 entries; offset 500 gives 120 for both ends and an empty
    // page. The offset is widened before the addition so that a large 32-bit value does not wrap
    // where size_t has 64 bits.
    const auto first = std::min<std::size_t>(offset, listed.size());
    const auto last = std::min<std::size_t>(static_cast<std::size_t>(offset) + limit, listed.size());
    boost::json::array page;
    for (auto at = first; at < last; ++at) {
        page.push_back(json::sorted_object({
            {"filename", boost::json::string(listed[at].name)},
            {"size", listed[at].size},
        }));
    }
    // Stays null when there are no backups, and also when the oldest time lies before the epoch.
    boost::json::value oldest_unix = nullptr;
    if (oldest && *oldest >= 0) oldest_unix = *oldest;
    const auto disk = device::disk_usage(routes.backups_dir).value_or(device::DiskUsage{});
    return http::Response::json(200, json::sorted_object({
                                         {"backups", std::move(page)},
                                         {"fs_free_bytes", disk.avail_bytes},
                                         {"fs_total_bytes", disk.size_bytes},
                                         {"limit", limit},
                                         {"offset", offset},
                                         {"oldest_unix", std::move(oldest_unix)},
                                         {"total", listed.size()},
                                         {"total_size_bytes", total_size},
                                     }));
}

http::Response download_backup(const http::Request& request, const BackupRoutes& routes) {
    auth::require_admin(request);
    const auto name = request.decoded_path_param("filename");
    // Must come before the name is joined to the directory below, since a name with a slash could
    // lead out of it.
    backup_api::validate_filename(name);
    auto answer = http::contained_file_answer(request, routes.backups_dir, routes.backups_dir / name,
                                              {"Backup not found", "Backup not found"});
    // A 304 carries no file, so it is left as it came. Other answers are marked as binary
    // attachments under the backup's own name.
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
    // A body that cannot be read is answered before the role check and the limiter, so it uses up
    // no attempt.
    auto body = http::read_json_record<RestoreRequest>(request, json::UnknownMembers::kIgnore);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    const std::string key = "restore:" + request.peer;
    // The place is taken before any file is touched and is keyed by the caller's address. A bad
    // name, a path outside the directory and a failed restore are settled as failures; a missing
    // file leaves the attempt unsettled.
    auto attempt = auth::AttemptReservation::take(routes.failures, {key});
    if (!attempt) {
        routes.app_log.log("warn", "backup", "Backup restore rate-limited for " + request.peer);
        throw AppError::forbidden("rate limited");
    }
    try {
        backup_api::validate_filename(body->filename);
    } catch (const AppError&) {
        attempt->failed();
        throw;
    }
    const auto resolved = resolve_backup(routes.backups_dir, body->filename);
    if (!resolved) {
        if (resolved.error().counts) attempt->failed();
        throw resolved.error().error;
    }

    // Declared outside the try so that the staging file object lives until the handler returns or
    // throws, whichever way the restore ends.
    const backup::StagingFile staging(backup::new_staging_path());
    // Stopped whatever the outcome, and left stopped: their failures change nothing here.
    (void)routes.camera.stop(camera::kStopRestore);
    (void)routes.telemetry.stop();
    // Flushed before the restore replaces the contents of the live database, so earlier entries
    // are not still waiting while it runs.
    routes.app_log.flush();
    // An AppError keeps its own status and text, so it is caught first and rethrown unchanged;
    // other exceptions become an internal error. Both count as failed attempts.
    try {
        backup::restore_database(*resolved, staging.path(), routes.database);
    } catch (const AppError&) {
        attempt->failed();
        throw;
    } catch (const std::exception& e) {
        attempt->failed();
        throw AppError::internal(std::string("Restore task failed: ") + e.what());
    }
    attempt->succeeded();
    routes.app_log.log("warn", "backup", "Backup restored from: " + body->filename);
    return http::Response::json(
        200, json::sorted_object({
                 {"message",
                  "Backup restored successfully. Camera and telemetry services were stopped for the restore and "
                  "must be restarted manually."},
                 {"status", "restored"},
             }));
}

}  // namespace brix::api

namespace brix::backup_api {

void validate_filename(std::string_view name) {
    // The characters are compared as ASCII ranges, so the result does not depend on the locale. No
    // slash is in the set, and a double dot is refused anywhere, so "a..db" fails too.
    const bool allowed =
        !name.empty() && name.size() <= 255 && !name.contains("..") && std::ranges::all_of(name, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                   c == '_';
        });
    if (!allowed) throw AppError::bad_request("Invalid filename");
}

}  // namespace brix::backup_api
