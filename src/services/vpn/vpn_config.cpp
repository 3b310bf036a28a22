/*
 * Brings a VPN configuration into one canonical form and then checks it against the rules for
 * saving. normalised() has to run first, because vpn_config_error compares exact lower-case texts:
 * " ZeroTier" is refused as it stands but passes once it has become "zerotier".
 */
#include "services/vpn/vpn_config.hpp"

#include <algorithm>

#include "text/strings.hpp"

namespace brix::vpn {
namespace {

// Blank text counts as absent: "  " gives nullopt, so a cleared network ID is not refused later as
// a malformed one.
std::optional<std::string> lowered_or_absent(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto lowered = text::ascii_lower(text::trim(*text));
    if (lowered.empty()) return std::nullopt;
    return lowered;
}

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool is_network_id(std::string_view id) {
    return id.size() == 16 &&
           std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

VpnConfig normalised(VpnConfig config) {
    config.vpn_type = lowered_or_absent(config.vpn_type);
    config.zerotier_network_id = lowered_or_absent(config.zerotier_network_id);
    // Unlike the other fields, a blank key stays an empty string. The check below lets it pass,
    // and update_config does not take it for a new key.
    if (config.tailscale_auth_key) config.tailscale_auth_key = std::string(text::trim(*config.tailscale_auth_key));
    return config;
}

std::optional<std::string> vpn_config_error(const VpnConfig& config) {
    if (config.vpn_type && *config.vpn_type != "zerotier" && *config.vpn_type != "tailscale") {
        return "vpn_type must be 'zerotier' or 'tailscale'";
    }
    // Checked whatever the type and even when the VPN is off.
    if (config.zerotier_network_id && !is_network_id(*config.zerotier_network_id)) {
        return "Invalid ZeroTier network ID (must be 16 hex characters)";
    }
    if (config.enabled && !config.vpn_type) return "vpn_type is required when VPN is enabled";
    if (config.enabled && config.vpn_type == "zerotier" && !config.zerotier_network_id) {
        return "ZeroTier network ID is required when ZeroTier is enabled";
    }
    const auto& key = config.tailscale_auth_key;
    // The mask must be let through by name: its bullets are not key characters, so sending it back
    // would otherwise be refused.
    if (key && !key->empty() && *key != kKeyMask && !std::ranges::all_of(*key, is_key_char)) {
        return "Tailscale auth key contains invalid characters";
    }
    return std::nullopt;
}

}  // namespace brix::vpn
