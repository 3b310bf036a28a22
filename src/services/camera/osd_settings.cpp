/*
 * Reads the camera_config row with id 1 column by column and hands each value to the matching
 * camera setter, holding the database lock until the last one is set.
 */
#include "services/camera/osd_settings.hpp"

#include "db/database.hpp"
#include "db/single_value.hpp"
#include "services/camera/camera_service.hpp"

namespace brix {

// Each read stands alone: a setting that cannot be read keeps the value the camera has.
void load_osd_settings(Database& database, CameraService& camera) {
    auto connection = database.lock();
    // COALESCE covers a row whose column is NULL, here as on; any stored number but 0 also means
    // on.
    if (auto on = db::single_integer(*connection, "SELECT COALESCE(osd_enabled, 1) FROM camera_config WHERE id = 1")) {
        camera.set_osd_enabled(*on != 0);
    }
    if (auto text = db::single_text(*connection, "SELECT COALESCE(osd_callsign, '') FROM camera_config WHERE id = 1")) {
        camera.set_osd_callsign(*text);
    }
    if (auto text =
            db::single_text(*connection, "SELECT COALESCE(osd_font_size, 'medium') FROM camera_config WHERE id = 1")) {
        camera.set_osd_font_size(*text);
    }
    if (auto text =
            db::single_text(*connection, "SELECT COALESCE(osd_custom_text, '') FROM camera_config WHERE id = 1")) {
        camera.set_osd_custom_text(*text);
    }
}

}  // namespace brix
