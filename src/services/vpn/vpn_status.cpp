/*
 * Finds out which overlay daemons run and which address each holds. status() asks systemctl about
 * both units, then asks the helper of each running daemon for its address. parse_network_list also
 * serves the reconciler, which searches the same listing for the configured network.
 */
#include "services/vpn/vpn_status.hpp"

#include "json/parse_unique.hpp"
#include "logger/process_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::vpn {
namespace {

const auto& status_log() {
    static const auto log = log::target("brix_server::services::vpn");
    return log;
}

std::optional<std::string> first_address(const boost::json::array& networks) {
    for (const auto& network : networks) {
        const auto* object = network.if_object();
        const auto* addresses = object ? object->if_contains("assignedAddresses") : nullptr;
        if (!addresses || !addresses->is_array()) continue;
        for (const auto& address : addresses->get_array()) {
            if (!address.is_string()) continue;
            const std::string_view text = address.get_string();
            return std::string(text.substr(0, text.find('/')));
        }
    }
    return std::nullopt;
}

// Nothing means that the helper could not be run or reported an error. Once it has answered, the
// result has a value: an address, or "connected" when the list is unreadable or holds no address.
std::optional<std::string> zerotier_ip(const VpnHelpers& helpers) {
    const auto listing = helpers.zerotier({"listnetworks", "-j"});
    if (!listing) return std::nullopt;
    if (!listing->status.success()) {
        status_log()->warn("zub-zerotier listnetworks failed");
        return std::nullopt;
    }
    const auto networks = parse_network_list(text::to_valid_utf8(listing->stdout_bytes));
    if (!networks) {
        status_log()->warn("Failed to parse ZeroTier JSON: {}", networks.error());
        return "connected";
    }
    return first_address(*networks).value_or("connected");
}

std::optional<std::string> tailscale_ip(const VpnHelpers& helpers) {
    // This query gets the ordinary step limit, 10 s by default, not the longer tailscale_up one.
    const auto query = helpers.tailscale({"ip", "-4"}, helpers.limits().step);
    if (!query) return std::nullopt;
    return std::string(text::trim(text::to_valid_utf8(query->stdout_bytes)));
}

}  // namespace

// Refuses valid JSON of another kind, such as {}, with a text of its own, so callers can walk the
// result as an array without checking again.
std::expected<boost::json::array, std::string> parse_network_list(std::string_view output) {
    auto value = json::parse_unique(output);
    if (!value) return std::unexpected(value.error());
    if (!value->is_array()) return std::unexpected("not a JSON array");
    return std::move(value->get_array());
}

VpnStatus status(const VpnHelpers& helpers) {
    VpnStatus status;
    status.zerotier_running = helpers.is_active("zerotier-one");
    status.tailscale_running = helpers.is_active("tailscaled");
    // A daemon may run without the image's helper; there is then no one to ask for its address.
    if (status.zerotier_running && helpers.zerotier_installed()) status.zerotier_ip = zerotier_ip(helpers);
    // A stopped daemon is not queried, and its address stays absent.
    if (status.tailscale_running && helpers.tailscale_installed()) status.tailscale_ip = tailscale_ip(helpers);
    return status;
}

}  // namespace brix::vpn
