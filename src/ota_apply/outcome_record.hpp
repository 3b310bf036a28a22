// What the apply program leaves for the server to read (its user may not read the system
// journal): outcome.json, the last outcome of an apply or a rollback, and refused.json, the
// versions that are not to be downloaded again (refused by the apply, failed their self-check or
// rolled back), newest last, at most 20. Both are replaced whole through a temporary name and
// synced, mode 0644, in the apply program's state directory. A reason never holds bytes read
// from a file the server's user can write. Single thread (the apply program's).
#pragma once

#include <filesystem>
#include <string>

namespace brix::ota_apply {

struct Outcome {
    std::string version;
    std::string result;  // "applied", "refused" or "rolled_back"
    std::string reason;  // "" when applied
    std::string at;      // RFC 3339, UTC
};

// outcome.json := the outcome; with remember, the version is also appended to refused.json (an
// older entry of the same version gives way). A write that fails is reported on standard error:
// the outcome itself already happened.
void record_outcome(const std::filesystem::path& state_dir, const Outcome& outcome, bool remember);

}  // namespace brix::ota_apply
