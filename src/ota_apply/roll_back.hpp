// Going back from a release on trial to the confirmed one, always with the server stopped: run as
// root by zub-ota-rollback.service, the server unit's OnFailure= handler, once brix.service has
// failed for good (its start limit hit), and by the start step when the trial ended while the
// server ran (ota_apply/start_step.hpp). What comes next is the trial's decision
// (ota_apply/trial.hpp): a release on trial goes back at once, and the failed version is
// remembered as refused when the failure was its own; a confirmed release (the factory one
// included) is never rolled back to nothing: the handler waits a pause so a crash loop does not
// spin, and says why in the journal. Single-threaded; one run per process.
#pragma once

#include <chrono>

#include "ota_apply/apply_setup.hpp"
#include "ota_apply/release_tree.hpp"
#include "ota_apply/trial.hpp"

namespace brix::ota_apply {

// Carries out a rollback decision: `current` back to `confirmed`, the outcome recorded, the
// failed release and its staging removed, the trial ended.
void roll_back(const ApplySetup& setup, const ReleaseTree& tree, const TrialDecision& decision);

// The failure handler: rolls back a release on trial that failed, waits out `pause` when the
// failing release is confirmed, and says which it was.
void handle_service_failure(const ApplySetup& setup, const ServiceFailure& failure, std::chrono::seconds pause);

}  // namespace brix::ota_apply
