// A fresh look at the CSI camera for the camera page's diagnostics: rpicam-hello's listing beside
// the boot configuration's overlays. Blocking; any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "process/run_with_timeout.hpp"

namespace brix {
class Paths;
}

namespace brix::camera {

struct CameraRescan {
    std::string output;                        // rpicam-hello's, bounded for the answer
    std::vector<std::string> config_overlays;  // the boot configuration's dtoverlay= values
};

// Lists the CSI cameras afresh (rpicam-hello's own 1.5 s, under its time limit) and reads the
// boot configuration.
std::expected<CameraRescan, services::ProcessError> run_camera_rescan(const Paths& paths);

}  // namespace brix::camera
