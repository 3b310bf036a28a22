// The overlay network the device is to join: ZeroTier or Tailscale, its switch, and what each
// needs to join. The record of the VPN configuration's request body and of its stored row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

namespace brix::vpn {

struct VpnConfig {
    std::optional<std::string> vpn_type;  // "zerotier" or "tailscale"
    bool enabled = false;
    std::optional<std::string> zerotier_network_id;  // 16 hexadecimal digits, lower case
    // Kept for retries until an enrolment with it succeeds; never shown.
    std::optional<std::string> tailscale_auth_key;
};
BOOST_DESCRIBE_STRUCT(VpnConfig, (), (vpn_type, enabled, zerotier_network_id, tailscale_auth_key))

// Stands in answers for a stored key; sent back, it keeps the stored one.
inline constexpr std::string_view kKeyMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Exactly 16 characters of 0-9 and a-f.
bool is_network_id(std::string_view id);

// The body as it is checked and stored: type and network ID trimmed and in lower case (absent
// when blank), the key trimmed.
VpnConfig normalised(VpnConfig config);

// The first rule the normalised record breaks, as the client reads it.
std::optional<std::string> vpn_config_error(const VpnConfig& config);

}  // namespace brix::vpn
