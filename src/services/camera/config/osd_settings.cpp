/*
 * Loads the stored camera configuration once and passes its four overlay values to the camera
 * service, one setter each.
 */
#include "services/camera/config/osd_settings.hpp"

#include "db/database.hpp"
#include "device/arch.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/camera_store.hpp"

namespace brix::camera {

void load_osd_settings(Database& database, const Paths& paths, CameraService& camera) {
    const auto arch = device::platform_arch(paths);  // read before taking the database
    // The lock is a temporary, released when this statement ends, so the setters below run without
    // holding the database.
    const auto config = camera::load_camera_config(*database.lock(), arch);
    if (!config) return;
    camera.set_osd_enabled(config->osd_enabled);
    camera.set_osd_callsign(config->osd_callsign);
    camera.set_osd_font_size(config->osd_font_size);
    camera.set_osd_custom_text(config->osd_custom_text);
}

}  // namespace brix::camera
