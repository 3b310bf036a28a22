/*
 * Loads the trial record and, when a release is on trial, has decide() judge this start: a
 * rollback is carried out at once, while other decisions only save the updated record.
 */
#include "ota_apply/start_step.hpp"

#include "ota_apply/release_tree.hpp"
#include "ota_apply/roll_back.hpp"
#include "ota_apply/trial.hpp"

namespace brix::ota_apply {

void before_server_start(const ApplySetup& setup) {
    const ReleaseTree tree(setup.state_dir);
    const auto record = load_trial(setup.state_dir, tree);
    if (!record.on_trial()) return;
    const auto decision = decide(record, Started{read_boot_id(setup)});
    if (decision.action == TrialAction::kRollBack) {
        roll_back(setup, tree, decision);
        return;
    }
    // Not done after a rollback, since roll_back handles the record itself.
    save_trial(setup.state_dir, decision.record);
}

}  // namespace brix::ota_apply
