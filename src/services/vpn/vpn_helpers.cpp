/*
 * Runs the overlay programs through SudoHelper and Systemctl and reduces a run's error to its
 * message. A Run that holds a value means only that the program ran to an end, so callers must
 * still look at its exit status.
 */
#include "services/vpn/vpn_helpers.hpp"

#include <fmt/format.h>

namespace brix::vpn {
namespace {

constexpr auto kSudoMode = programs::SudoHelper::Mode::kServerStdin;

VpnHelpers::Run failure_as_text(programs::ProgramRun run) {
    if (!run) return std::unexpected(std::move(run.error().message));
    return std::move(*run);
}

}  // namespace

// All three programs start with the step limit as their default; only tailscale() takes another
// limit for each call.
VpnHelpers::VpnHelpers(const Paths& paths, VpnLimits limits)
    : zerotier_(paths.usr_local_sbin() / "zub-zerotier", limits.step, kSudoMode),
      tailscale_(paths.usr_local_sbin() / "zub-tailscale", limits.step, kSudoMode),
      systemctl_(limits.step, kSudoMode),
      paths_(paths),
      run_zub_(paths.run_zub()),
      limits_(limits) {}

VpnHelpers::Run VpnHelpers::systemctl(std::string_view verb, std::string_view unit) const {
    return failure_as_text(systemctl_.change(paths_, {std::string(verb), std::string(unit)}));
}

VpnHelpers::Run VpnHelpers::zerotier(std::vector<std::string> arguments) const {
    return failure_as_text(zerotier_.run(std::move(arguments)));
}

VpnHelpers::Run VpnHelpers::tailscale(std::vector<std::string> arguments, std::chrono::milliseconds limit) const {
    return failure_as_text(tailscale_.run(std::move(arguments), limit));
}

bool VpnHelpers::is_active(std::string_view unit) const {
    return systemctl_.is_active(unit);
}

// The helper pointer stays null for an absent or unknown type, which therefore reports nothing
// missing. A caller must judge the type itself, as reconcile_pass does before it asks.
std::optional<std::string> VpnHelpers::missing_helper(const std::optional<std::string>& vpn_type) const {
    const programs::SudoHelper* helper = nullptr;
    if (vpn_type == "zerotier") helper = &zerotier_;
    if (vpn_type == "tailscale") helper = &tailscale_;
    if (!helper || helper->installed()) return std::nullopt;
    return fmt::format("VPN management not installed on this image \u2014 {} is missing", helper->program().string());
}

// The code is an optional: an exit with 1 gives "Some(1)", and a status without a code gives
// "None".
std::string exit_code_text(const services::ExitStatus& status) {
    if (status.code) return fmt::format("Some({})", *status.code);
    return "None";
}

}  // namespace brix::vpn
