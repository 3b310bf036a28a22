// A new release's own check before it is switched to: its brix-server, run from the release's
// directory with --self-check, loads every module beside it and checks that each is of its own
// build. It runs as the service's user, with nothing of root's environment, and within a limit.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brix::ota_apply {

struct SelfCheckPassed {
    // The last database schema the binary knows ("schema N" on its standard output); nothing from
    // a build that does not say.
    std::optional<int> schema;
};

// user: the account to run as (through setpriv); empty: the caller's own. Error: "self-check
// failed: {its standard error}", or why it could not run.
std::expected<SelfCheckPassed, std::string> run_self_check(const std::filesystem::path& binary,
                                                           const std::string& user);

}  // namespace brix::ota_apply
