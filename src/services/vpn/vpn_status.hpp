// What the overlay daemons are doing now: whether each runs and the address the device holds in
// it. Asked afresh on every call; blocking (a few helper runs of at most 10 s); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>

#include "services/vpn/vpn_helpers.hpp"

namespace brix::vpn {

struct VpnStatus {
    bool zerotier_running = false;
    bool tailscale_running = false;
    // The first address of a joined network, or "connected" when none can be read.
    std::optional<std::string> zerotier_ip;
    std::optional<std::string> tailscale_ip;
};

VpnStatus status(const VpnHelpers& helpers);

// The network list of "zub-zerotier listnetworks -j", or the parse error's text.
std::expected<boost::json::array, std::string> parse_network_list(std::string_view output);

}  // namespace brix::vpn
