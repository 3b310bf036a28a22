// A release that has been ready and healthy for a while proves itself: run as root by
// zub-ota-confirm.service once brix.service has stayed up (and its watchdog fed) for a minute
// after it became ready, it makes the running release the confirmed one, which a later rollback
// returns to, and removes what only a rollback to the release before needed.
#pragma once

#include "ota_apply/apply_setup.hpp"

namespace brix::ota_apply {

void confirm_running_release(const ApplySetup& setup);

}  // namespace brix::ota_apply
