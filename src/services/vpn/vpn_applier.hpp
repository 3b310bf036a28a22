// Runs VPN applies one at a time, for the configuration route and the reconciler alike: two
// applies at once would remove each other's key file or temporary file. Any thread; mutex_ is
// held for a whole apply (minutes at most) and guards nothing else.
#pragma once

#include <expected>
#include <mutex>
#include <string>

#include "services/vpn/apply_config.hpp"
#include "services/vpn/vpn_helpers.hpp"

namespace brix::vpn {

class VpnApplier {
public:
    VpnApplier(VpnHelpers helpers, const Clock& clock) : helpers_(std::move(helpers)), clock_(clock) {}

    const VpnHelpers& helpers() const { return helpers_; }

    // Waits for an apply under way, then runs this one.
    std::expected<void, std::string> apply(const VpnConfig& config) {
        std::lock_guard lock(mutex_);
        return apply_config(config, helpers_, clock_);
    }

private:
    const VpnHelpers helpers_;
    const Clock& clock_;
    std::mutex mutex_;  // held for one whole apply
};

}  // namespace brix::vpn
