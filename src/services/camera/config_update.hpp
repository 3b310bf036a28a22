// Replacing the camera configuration an administrator sends: the stored passphrase kept or
// replaced, the preset and the rules applied, the codec of an RTSP camera in passthrough
// corrected to what the camera announces, the record stored with the RTSP camera remembered, the
// on-screen display taken over at once, and the pipeline restarted only when it runs and the new
// record would change it (a recording in progress continues in a new file). Blocking (a probe of
// the camera, a pipeline restart); any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "services/camera/camera_config.hpp"

namespace brix {
class Database;
namespace app_log {
class AppLogger;
}
}  // namespace brix

namespace brix::camera {

class CameraService;

enum class UpdateFailureKind {
    kInvalid,        // refused by the rules; nothing was stored
    kDatabase,       // the record could not be stored or read back
    kRestartFailed,  // the record is stored, but the pipeline did not come back under it
};

struct UpdateFailure {
    UpdateFailureKind kind;
    std::string text;
};

struct ConfigUpdated {
    // What the administrator should know, in order: the source checks' warnings, the codec
    // correction, the recording handed over by the restart.
    std::vector<std::string> warnings;
};

struct ConfigUpdateSite {
    Database& database;
    app_log::AppLogger& app_log;
    CameraService& camera;
    const Paths& paths;
};

std::expected<ConfigUpdated, UpdateFailure> update_camera_config(CameraConfig config, const ConfigUpdateSite& site);

}  // namespace brix::camera
