// The programs the VPN code runs: systemctl (through sudo to change a unit, directly to ask
// whether one is active) and the image's zub-zerotier and zub-tailscale helpers through sudo.
// Every run has a time limit; sudo is given the program's absolute path and no option, and the
// server's standard input. Blocking; any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "process/run_with_timeout.hpp"
#include "programs/sudo_helper.hpp"
#include "programs/systemctl.hpp"

namespace brix::vpn {

struct VpnLimits {
    std::chrono::milliseconds step{std::chrono::seconds(10)};
    std::chrono::milliseconds tailscale_up{std::chrono::seconds(30)};
    // Between two readiness checks of the ZeroTier daemon.
    std::chrono::milliseconds poll_interval{500};
};

class VpnHelpers {
public:
    explicit VpnHelpers(const Paths& paths, VpnLimits limits = {});

    const VpnLimits& limits() const { return limits_; }

    // A run's failure text is the system's error, or "subprocess timeout" past the limit.
    using Run = std::expected<services::ProcessOutput, std::string>;
    Run systemctl(std::string_view verb, std::string_view unit) const;
    Run zerotier(std::vector<std::string> arguments) const;
    Run tailscale(std::vector<std::string> arguments, std::chrono::milliseconds limit) const;

    // "systemctl is-active --quiet {unit}" exited 0 within the step limit.
    bool is_active(std::string_view unit) const;

    bool zerotier_installed() const { return zerotier_.installed(); }
    bool tailscale_installed() const { return tailscale_.installed(); }
    // For "zerotier" or "tailscale" whose helper is missing from the image: "VPN management not
    // installed on this image — {helper} is missing". Nothing for any other type.
    std::optional<std::string> missing_helper(const std::optional<std::string>& vpn_type) const;

    // Where the Tailscale key is handed to its helper.
    std::filesystem::path key_file() const { return run_zub_ / "ts-authkey"; }

private:
    programs::SudoHelper zerotier_;
    programs::SudoHelper tailscale_;
    programs::Systemctl systemctl_;
    Paths paths_;
    std::filesystem::path run_zub_;
    VpnLimits limits_;
};

// The exit status as "Some(1)", or "None" for a helper a signal ended.
std::string exit_code_text(const services::ExitStatus& status);

}  // namespace brix::vpn
