/*
 * Rewrites a camera record in place for one architecture, replacing an unsupported CSI source
 * first and clearing leftover fields afterwards.
 */
#include "services/camera/config/platform_defaults.hpp"

#include "device/arch.hpp"

namespace brix::camera {

void apply_platform_defaults(CameraConfig& config, const std::optional<std::string>& arch) {
    if (!arch) return;
    if (!device::arch_supports_csi(*arch) && config.camera_type == "rpicam") {
        config.camera_type = "rtsp";
        config.rtsp_url = std::string(kDefaultRtspUrl);
        config.rtsp_passthrough = true;
        config.osd_enabled = false;
        config.usb_device.reset();
        config.v4l2_standard.reset();
    }
    // Runs after the switch above, so a record just turned into "rtsp" loses these fields too.
    if (config.camera_type != "rpicam") {
        config.rpicam_camera_name.reset();
        config.tuning_file.reset();
    }
}

}  // namespace brix::camera
