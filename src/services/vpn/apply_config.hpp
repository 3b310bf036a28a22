// Bringing the overlay daemons in line with one VPN configuration: disabled stops both;
// ZeroTier starts its daemon, waits for it and joins the network; Tailscale starts its daemon
// and enrols with the stored key, handed over in a file. Blocking (at most about 240 s for
// ZeroTier); called through VpnApplier, which lets one apply run at a time.
#pragma once

#include <expected>
#include <string>

#include "services/vpn/vpn_config.hpp"
#include "services/vpn/vpn_helpers.hpp"

namespace brix {
class Clock;
}

namespace brix::vpn {

// Success, or a failure text for people that never holds the key.
std::expected<void, std::string> apply_config(const VpnConfig& config, const VpnHelpers& helpers, const Clock& clock);

}  // namespace brix::vpn
