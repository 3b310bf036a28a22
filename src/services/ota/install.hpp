// Installing a verified, accepted update: wait out the boot grace and a flight, download the bundle to the
// updates directory (hashed as it arrives, capped), check it and the free space, stage and
// unpack it, check the new binary's libraries, name it in PENDING, have the privileged apply unit
// swap it in, run its post-install script, write COMMIT and ask for a restart.
// Blocking; the update service runs one install at a time.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "services/ota/apply_unit.hpp"
#include "services/ota/manifest.hpp"
#include "services/ota/ota_settings.hpp"
#include "services/ota/run_with_deadline.hpp"
#include "services/ota/update_failure.hpp"

namespace brix::telemetry {
struct ArmState;
}

namespace brix::ota {

struct InstallLimits {
    std::chrono::seconds download{600};
    std::chrono::seconds post_install{kPostInstallDeadline};
    ApplyLimits apply;
};

// How an install that did not fail ended. The boot grace and an armed vehicle defer it (nothing
// is downloaded then): the restart that ends an install would cut the link in flight.
enum class InstallOutcome { kDeferredBootGrace, kDeferredArmed, kApplied };

// A failure says whose fault it is (services/ota/update_failure.hpp).
std::expected<InstallOutcome, UpdateFailure> install_update(const OtaSettings& settings,
                                                            const ManifestEnvelope& envelope,
                                                            const telemetry::ArmState& arm,
                                                            const InstallLimits& limits = {});

}  // namespace brix::ota
