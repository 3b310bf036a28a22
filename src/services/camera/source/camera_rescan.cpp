/*
 * Joins a fresh camera listing with the overlays named in the boot configuration; only a failed
 * listing fails the whole call.
 */
#include "services/camera/source/camera_rescan.hpp"

#include "logger/process_log.hpp"
#include "services/camera/source/boot_camera_setup.hpp"
#include "services/camera/source/rpicam_listing.hpp"
#include "text/helper_output.hpp"

namespace brix::camera {

std::expected<CameraRescan, services::ProcessError> run_camera_rescan(const Paths& paths) {
    // The camera routes' log target, where the operator's rescan has always reported.
    static const auto log = log::target("brix_server::api::camera");
    auto listing = run_rpicam_list("1500");
    if (!listing) return std::unexpected(std::move(listing.error()));
    auto boot_config = read_boot_config(paths);
    // An unreadable configuration is logged and then treated as empty text, so the listing still
    // reaches the caller, with no overlays beside it.
    if (!boot_config) log->warn("camera_rescan: config.txt read failed: {}", boot_config.error());
    return CameraRescan{text::helper_output_for_answer(*listing), dtoverlay_values(boot_config.value_or(""))};
}

}  // namespace brix::camera
