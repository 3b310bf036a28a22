// Copying the stored on-screen-display settings into the camera service at start-up.
#pragma once

namespace brix {

class CameraService;
class Database;

// Four independent reads under one lock; a setting that cannot be read keeps the camera's value.
void load_osd_settings(Database& database, CameraService& camera);

}  // namespace brix
