// The V4L2 capture devices the camera page offers, found through sysfs: the board's own codec,
// image-signal-processor, CSI-receiver and metadata nodes left out, each device under its stable
// /dev/v4l link where it has one, and the capture modes of thermal cameras and analogue
// grabbers (whose sizes the operator cannot guess) probed with v4l2-ctl. Blocking: runs at most
// one probe per such device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "services/camera/source/v4l2_modes.hpp"

namespace brix::camera {

struct V4l2Device {
    std::string device;  // the stable link, else /dev/videoN
    std::string name;    // as the kernel reports it, trimmed
    std::uint32_t number = 0;
    std::optional<std::string> driver;
    std::vector<V4l2Mode> modes;
    bool modes_probed = false;  // the probe ran and listed these modes
};

// /sys/class/video4linux and /dev/v4l are read under paths; the devices come ordered by N. A
// probed device that lists no capture mode at all is a metadata node and is left out.
std::vector<V4l2Device> list_v4l2_devices(const Paths& paths);

}  // namespace brix::camera
