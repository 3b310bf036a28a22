// The privileged half of an update, run as root by zub-ota-apply.service once the server has
// staged it and written PENDING. The staging directory belongs to the server's user, so nothing
// in it is trusted (ota_apply/staging_dir.hpp): only its manifest.json and bundle.tar.xz are
// copied into root's own work directory, checked there by the installed binary
// (`brix-server --ota-verify-staging`) and against the device's version and variant, and the
// bundle is unpacked there again. From that unpacking the new release is installed whole beside
// the running one (ota_apply/release_tree.hpp), its own binary checks itself as the service's
// user (ota_apply/self_check.hpp), and only then does `current` switch to it: the release on
// trial until it is confirmed. COMMIT is then made in the staging directory. Any failure before
// the switch leaves the running release as it was. Single-threaded; one run per process.
#pragma once

#include <expected>
#include <string>

#include "ota_apply/apply_setup.hpp"

namespace brix::ota_apply {

struct ApplyFailure {
    std::string version;  // "" when no staged version could be named
    std::string reason;
    // The release itself is at fault (it is not for this device, is not newer, holds what may not
    // be unpacked, fails its self-check), not the device (no space, an I/O error, a time-out, a
    // staged file changed after the server checked it): it is not to be fetched again.
    bool refuse_release = false;
};

// The version applied, or why nothing was. The work copy is removed after the run, and PENDING
// with it; a refused version's staging directory goes too, and so do the staging directories of
// updates applied before.
std::expected<std::string, ApplyFailure> apply_pending_update(const ApplySetup& setup);

}  // namespace brix::ota_apply
