// Copying the stored on-screen-display settings into the camera service at start-up.
#pragma once

namespace brix {
class Database;
class Paths;
}  // namespace brix

namespace brix::camera {

class CameraService;

// The display values of the stored camera configuration, as the host would run it; when the
// configuration cannot be loaded the camera keeps its own values.
void load_osd_settings(Database& database, const Paths& paths, CameraService& camera);

}  // namespace brix::camera
