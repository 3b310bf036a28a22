// The VPN helpers' stand-ins for one test: fake sudo (running what it is given), a fake
// systemctl answering is-active per unit, and scripted zub-zerotier and zub-tailscale in a
// device tree. The zerotier fake's "info" fails until a given attempt; the tailscale fake's
// "up" keeps the key file's bytes and mode and may sleep.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"
#include "services/vpn/vpn_helpers.hpp"
#include "support/fake_helpers.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

class VpnFakes {
public:
    // with_run_zub: whether the device tree has /run/zub.
    explicit VpnFakes(bool with_run_zub = true);

    vpn::VpnHelpers helpers(vpn::VpnLimits limits = {.step = std::chrono::seconds(10),
                                                     .tailscale_up = std::chrono::seconds(30),
                                                     .poll_interval = std::chrono::milliseconds(1)}) const {
        return vpn::VpnHelpers(paths_, limits);
    }
    const Paths& paths() const { return paths_; }
    const FakeHelpers& fakes() const { return fakes_; }

    // "systemctl is-active --quiet {unit}" answers 0 for an active unit, 3 for any other.
    void set_active(std::string_view unit, bool active) const;
    // zub-zerotier: "info" exits 0 from this attempt on (0 = the first; -1 never).
    void zerotier_ready_at(int attempt) const;
    void set_zerotier(std::string_view form, int exit_status, std::string_view output = {},
                      std::string_view error_output = {}) const;
    void set_tailscale(std::string_view form, int exit_status, std::string_view output = {},
                       std::string_view error_output = {}, double sleep_seconds = 0) const;
    // The calls of one helper in the device tree, oldest first.
    std::vector<std::vector<std::string>> calls(std::string_view helper) const;
    // What "up" found in the key file, and its mode in octal ("600"); empty when it found none.
    std::string key_seen() const;
    std::string key_mode_seen() const;
    // How often an "up" began while another was under way.
    int overlapping_enrolments() const;
    std::filesystem::path run_zub() const { return paths_.run_zub(); }
    // Where the device tree's privileged programs are, /bin/systemctl among them.
    std::filesystem::path device_path(std::string_view absolute) const { return paths_.at(absolute); }

private:
    TempDir root_;
    Paths paths_;
    FakeHelpers fakes_{"sudo", "systemctl"};
};

}  // namespace brix::test
