// A new release's own check before it is switched to: its brix-server, run from the release's
// directory with --self-check, loads every module beside it and checks that each is of its own
// build. It runs as the service's user, with nothing of root's environment, and within a limit.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "services/ota/update_failure.hpp"

namespace brix::ota_apply {

struct SelfCheckPassed {
    // The last database schema the binary knows ("schema N" on its standard output); nothing from
    // a build that does not say.
    std::optional<int> schema;
};

// Loading three modules takes well under a second; a binary that hangs is cut here.
inline constexpr std::chrono::seconds kSelfCheckLimit{30};

// user: the account to run as (through setpriv); empty: the caller's own. Errors: the release's
// fault when the binary answers so ("self-check failed: {its standard error}") or cannot be run
// ("self-check could not run: ..."); the device's when it ran out of time, as a stalled card
// makes it too, so the attempt is tried again later.
std::expected<SelfCheckPassed, ota::UpdateFailure> run_self_check(const std::filesystem::path& binary,
                                                                  const std::string& user,
                                                                  std::chrono::seconds limit = kSelfCheckLimit);

}  // namespace brix::ota_apply
