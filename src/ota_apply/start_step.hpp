// The trial's step at each start of brix.service, run as root before the server (zub-ota-apply
// --start, an ExecStartPre= of the unit): a release on trial has the start counted, and the boot
// once per boot identity, in its trial record. One that has had its boots without being confirmed,
// or whose trial failed while it ran, is rolled back here, with the server stopped, so the start
// goes on with the confirmed release. A record that cannot be written (a full card) neither stops
// the start nor counts as a try. Single-threaded; one run per process.
#pragma once

#include "ota_apply/apply_setup.hpp"

namespace brix::ota_apply {

void before_server_start(const ApplySetup& setup);

}  // namespace brix::ota_apply
