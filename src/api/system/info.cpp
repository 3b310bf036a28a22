#include "api/system/info.hpp"

#include <exception>

#include "db/database.hpp"
#include "device/arch.hpp"
#include "json/sorted_object.hpp"
#include "services/backup/backup_scheduler.hpp"
#include "services/camera/config/camera_store.hpp"
#include "services/system/probes/host_probes.hpp"

namespace brix::api {
namespace {

boost::json::value optional_text(const std::optional<std::string>& text) {
    return text ? boost::json::value(*text) : boost::json::value(nullptr);
}

}  // namespace

http::Response get_system_info(const http::Request&, const SystemRoutes& routes) {
    const auto place = routes.probes.admit();
    // Without a camera configuration the power block says so; the request goes on.
    const auto load_camera = [&routes]() -> std::optional<camera::CameraConfig> {
        try {
            auto config = camera::load_camera_config(*routes.database.lock(), device::platform_arch(routes.paths));
            if (!config) return std::nullopt;
            return std::move(*config);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto report = routes.probes.system_info(load_camera);
    const auto backup = routes.backups.status();

    auto members = system::system_info_members(report.info);
    members.emplace_back("backup_enabled", backup.enabled);
    members.emplace_back("last_backup_at", optional_text(backup.last_run_at));
    members.emplace_back("next_backup_at", optional_text(backup.next_run_at));
    members.emplace_back("power", system::power_report_json(report.power));
    return http::Response::json(200, json::sorted_object(std::move(members)));
}

}  // namespace brix::api
