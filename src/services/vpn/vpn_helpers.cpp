#include "services/vpn/vpn_helpers.hpp"

#include <fmt/format.h>

namespace brix::vpn {

VpnHelpers::VpnHelpers(const Paths& paths, VpnLimits limits)
    : zerotier_(paths.usr_local_sbin() / "zub-zerotier"),
      tailscale_(paths.usr_local_sbin() / "zub-tailscale"),
      run_zub_(paths.run_zub()),
      limits_(limits) {}

VpnHelpers::Run VpnHelpers::sudo(std::string program, std::vector<std::string> arguments,
                                 std::chrono::milliseconds limit) const {
    arguments.insert(arguments.begin(), std::move(program));
    auto output = services::run_with_timeout({.program = "sudo",
                                              .args = std::move(arguments),
                                              .env = std::nullopt,
                                              .stdin_mode = services::Command::Stdin::kInherit},
                                             limit);
    if (!output) return std::unexpected(output.error().message);
    return std::move(*output);
}

VpnHelpers::Run VpnHelpers::systemctl(std::string_view verb, std::string_view unit) const {
    return sudo("/bin/systemctl", {std::string(verb), std::string(unit)}, limits_.step);
}

VpnHelpers::Run VpnHelpers::zerotier(std::vector<std::string> arguments) const {
    return sudo(zerotier_.string(), std::move(arguments), limits_.step);
}

VpnHelpers::Run VpnHelpers::tailscale(std::vector<std::string> arguments, std::chrono::milliseconds limit) const {
    return sudo(tailscale_.string(), std::move(arguments), limit);
}

bool VpnHelpers::is_active(std::string_view unit) const {
    const auto output = services::run_with_timeout({.program = "systemctl",
                                                    .args = {"is-active", "--quiet", std::string(unit)},
                                                    .env = std::nullopt,
                                                    .stdin_mode = services::Command::Stdin::kNull},
                                                   limits_.step);
    return output && output->status.success();
}

std::string exit_code_text(const services::ExitStatus& status) {
    if (status.code) return fmt::format("Some({})", *status.code);
    return "None";
}

}  // namespace brix::vpn
