// The privileged side of an install, reached only through `sudo -n /bin/systemctl ...`: the
// apply unit that swaps the staged update in, its journal, and the restart of the server.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace brix::ota {

// The failure text of an apply command that ended with the exit code (nothing after a signal),
// its standard error and the unit's journal lines; sudo's own refusals get the recovery advice.
std::string classify_sudo_failure(std::optional<int> exit_code, std::string_view stderr_text, std::string_view journal);

// What the failure texts show as the detail: the journal when it holds anything, else stderr.
std::string apply_failure_detail(std::string_view stderr_text, std::string_view journal);

struct ApplyLimits {
    std::chrono::milliseconds apply{std::chrono::minutes(15)};
    std::chrono::milliseconds helper{std::chrono::seconds(30)};  // journalctl, the restart request
};

// Starts zub-ota-apply.service to apply this version and waits for it; past the limit sudo is
// killed. A refusal's detail is the reason the unit left in its outcome, else its journal.
std::expected<void, std::string> run_apply_unit(const Paths& paths, const std::string& version,
                                                const ApplyLimits& limits);

// Asks systemd to restart brix.service without waiting; every outcome is only logged.
void request_server_restart(const Paths& paths, const ApplyLimits& limits);

}  // namespace brix::ota
