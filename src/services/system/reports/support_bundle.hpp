// The support bundle: one JSON document describing the device for a bug report (versions, root
// disk, system information, acceleration, the stored camera configuration with its secrets
// masked, the flight-controller link, the camera pipeline, the host diagnostics and the newest
// application-log lines). Changes no setting; reading the camera's running state may clear a
// recording that ended with its pipeline. Blocking (the blocking pool); any thread.
#pragma once

#include <cstddef>

#include <boost/json/object.hpp>

#include "clock/clock.hpp"
#include "platform/paths.hpp"

namespace brix {
class Database;
}
namespace brix::camera {
class CameraService;
}
namespace brix::telemetry {
class TelemetryService;
}

namespace brix::system {

class HostProbes;

inline constexpr std::size_t kBundleLogLines = 300;
inline constexpr std::string_view kBundleHint =
    "Paste this JSON into a bug report. SRT passphrase is masked; no secrets are included.";

struct BundleSources {
    Database& database;
    camera::CameraService& camera;
    telemetry::TelemetryService& telemetry;
    HostProbes& probes;
    const Paths& paths;
    const Clock& clock;
};

// The bundle, keys sorted at every level. Throws AppError internal when the log tail, the
// camera configuration, the system information, the acceleration report or the telemetry
// configuration cannot be had; the other parts carry their own trouble.
boost::json::object support_bundle(const BundleSources& sources);

}  // namespace brix::system
