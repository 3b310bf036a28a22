// The setup checklist: nine steps of bringing a vehicle into service, each with its pass mark,
// explanation, state code and the interface page that takes care of it. Computed afresh for
// every request; nothing is kept. Any thread; setup_checklist blocks (a firmware query, two
// database reads and, for administrators, the key helper, one after the other).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <boost/json/object.hpp>

#include "db/database.hpp"
#include "platform/paths.hpp"
#include "services/system/admin/setup_store.hpp"
#include "services/telemetry/vehicle_state.hpp"

namespace brix::camera {
class CameraService;
}
namespace brix::telemetry {
class TelemetryService;
}

namespace brix::system {

class HostProbes;

// Data counts as live below this age.
inline constexpr std::uint64_t kFreshTelemetryBelowS = 5;

// Everything the items are made of.
struct SetupInputs {
    bool is_admin = false;
    bool camera_running = false;
    bool telemetry_fresh = false;
    telemetry::FcLinkState fc_link{};
    std::uint8_t gps_fix_type = 0;  // after the telemetry service's masking of stale GPS data
    std::uint8_t gps_satellites = 0;
    bool zt_applied = false;                     // the first-boot ZeroTier join has been applied
    bool boot_fs_ro = false;                     // the boot scripts found /boot/firmware stuck read-only
    std::optional<std::uint32_t> throttle_mask;  // nothing without the firmware tool
    SetupSnapshot snapshot{};
    std::size_t key_count = 0;  // taken for administrators only
};

// Live only while the link runs and has heard the flight controller since it started: before
// the first byte, the age counts from the service's creation and says nothing about the link.
bool telemetry_is_fresh(bool running, bool heard_since_start, std::uint64_t seconds_since_data);

// {"items": [the nine item objects]}, every object's keys in byte order.
boost::json::object setup_checklist_document(const SetupInputs& inputs);

struct SetupSources {
    telemetry::TelemetryService& telemetry;
    camera::CameraService& camera;
    HostProbes& probes;
    Database& database;
    const std::filesystem::path& data_dir;  // where the image's marker files lie
    const Paths& paths;
};

// Gathers the inputs (the key count only when is_admin) and builds the document. Never fails:
// each source that cannot be read falls back to its default.
boost::json::object setup_checklist(const SetupSources& sources, bool is_admin);

}  // namespace brix::system
