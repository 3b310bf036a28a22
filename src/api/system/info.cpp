/*
 * Answers with a device report that the probes finish later. The handler gives the probes a camera
 * loader and returns; once the report is there, info_answer joins it with the backup schedule into
 * one sorted object. Two kinds of missing data are tolerated: a camera configuration that cannot
 * be loaded, and backup times that are not set.
 */
#include "api/system/info.hpp"

#include <exception>

#include "db/database.hpp"
#include "device/arch.hpp"
#include "http/answer_later.hpp"
#include "json/sorted_object.hpp"
#include "services/backup/backup_scheduler.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/system/probes/host_probes.hpp"

namespace brix::api {
namespace {

boost::json::value optional_text(const std::optional<std::string>& text) {
    return text ? boost::json::value(*text) : boost::json::value(nullptr);
}

http::Response info_answer(const system::InfoReport& report, const backup::BackupStatus& backup) {
    auto members = system::system_info_members(report.info);
    members.emplace_back("data_disk_total", report.info.data_disk_total);
    members.emplace_back("data_disk_used", report.info.data_disk_used);
    members.emplace_back("backup_enabled", backup.enabled);
    members.emplace_back("last_backup_at", optional_text(backup.last_run_at));
    members.emplace_back("next_backup_at", optional_text(backup.next_run_at));
    members.emplace_back("power", system::power_report_json(report.power));
    return http::Response::json(200, json::sorted_object(std::move(members)));
}

}  // namespace

http::Response get_system_info(const http::Request&, const SystemRoutes& routes) {
    // Without a camera configuration the power block says so; the request goes on.
    auto load_camera = [&database = routes.database, &paths = routes.paths]() -> std::optional<camera::CameraConfig> {
        try {
            // What lock() returns is a temporary, so it is gone at the end of this statement and
            // the database is not held while the probes run.
            auto config = camera::load_camera_config(*database.lock(), device::platform_arch(paths));
            if (!config) return std::nullopt;
            return std::move(*config);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    // The lambdas refer to the services themselves, which must outlive the pending answer. The
    // backup status is read when the answer is built, not when the request arrives.
    return http::answer_later(
        [&probes = routes.probes, load_camera = std::move(load_camera)](auto waiter) {
            probes.system_info(load_camera, std::move(waiter));
        },
        [&backups = routes.backups](const auto& report) { return info_answer(report->get(), backups.status()); });
}

}  // namespace brix::api
