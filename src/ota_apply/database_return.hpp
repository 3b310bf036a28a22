// The root side of the database copy a trial keeps (services/ota/database_copy.hpp). When a
// rollback returns to a release whose schema is below the database's, the copy is put back in
// place of the database, with the server stopped and before that release starts: the trial's
// migrations and everything written since the copy was taken are undone, and the operator is
// told how many rows that was. A release without a `schema` file (the factory release, one
// installed before releases recorded it) is taken to know the copy's schema: the one it ran on
// before the trial. Each step is synced, so a power cut leaves the database of the trial or the
// copy, each whole; an interrupted return is done again by the next rollback or taken up by the
// next start of the trial. Either way the copy is dropped once the rollback has used it or found
// it not needed. Single thread (the apply program's).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace brix::ota_apply {

struct DatabaseReturn {
    std::filesystem::path db_path;
    std::string trial_release;     // the version rolled back from
    std::filesystem::path target;  // the release rolled back to
    // Told what the return will say just before the copy goes back, so that the rollback can
    // keep it: once the copy is in place nothing is left to say it from.
    std::function<void(const std::string& said)> before_return{};
    // A test's fault, run between the steps ("counted", "owned", "renamed", "cleaned"); an
    // exception from it stops the return there, as a power cut would.
    std::function<void(std::string_view step)> before_step{};
};

// What the operator is to learn, for the rollback's reason and the journal ("" when the database
// stays): the copy went back and the rows that were lost, or why it could not go back.
std::string return_database_copy(const DatabaseReturn& request);

}  // namespace brix::ota_apply
