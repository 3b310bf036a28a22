// What the apply program leaves for the server to read (its user may not read the system
// journal), in the record set both programs share (services/ota/apply_state.hpp): outcome.json,
// the last outcome of an apply or a rollback, and refused.json, the versions that are not to be
// downloaded again, newest last, at most 20. A reason is cut at 2 KiB. A reason never holds
// bytes read from a file the server's user can write. Single thread (the apply program's).
#pragma once

#include <filesystem>

#include "services/ota/apply_state.hpp"

namespace brix::ota_apply {

// outcome.json := the outcome; with remember, the version is also appended to refused.json (an
// older entry of the same version gives way). A write that fails is reported on standard error:
// the outcome itself already happened.
void record_outcome(const std::filesystem::path& state_dir, const ota::ApplyOutcome& outcome, bool remember);

}  // namespace brix::ota_apply
