/*
 * Checks whether the stored VPN configuration is in force and applies it again when it is not. A
 * pass narrows down step by step: the stored record, its overlay, the installed helper, the
 * daemon's state and, for ZeroTier, the membership; the first step that settles the matter ends
 * it. Only a reason for being down leads to VpnApplier::apply, and that attempt's outcome goes to
 * both the process log and the app log. Passes keep no state between them, so a failed apply is
 * simply tried again by the next one.
 */
#include "services/vpn/reconcile_loop.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "app_log/app_logger.hpp"
#include "clock/periodic.hpp"
#include "db/database.hpp"
#include "logger/process_log.hpp"
#include "services/vpn/vpn_applier.hpp"
#include "services/vpn/vpn_status.hpp"
#include "services/vpn/vpn_store.hpp"
#include "text/control_characters.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::vpn {
namespace {

// The static is set up once, on the first call, and later calls share that logger.
const auto& reconcile_log() {
    static const auto log = log::target("brix_server::services::vpn");
    return log;
}

// Both views point at string literals, so an Overlay may be copied and kept freely.
struct Overlay {
    std::string_view unit;
    std::string_view label;
};

// Matches the exact lower-case texts that normalised() produces. An absent type equals neither
// literal and so ends as nullopt too.
std::optional<Overlay> overlay_of(const std::optional<std::string>& type) {
    if (type == "zerotier") return Overlay{"zerotier-one", "ZeroTier"};
    if (type == "tailscale") return Overlay{"tailscaled", "Tailscale"};
    return std::nullopt;
}

std::string debug_text(const std::optional<std::string>& type) {
    if (!type) return "None";
    return "Some(" + text::quoted(*type) + ")";
}

// `id` must already be trimmed and in lower case, since only the listing's side is folded here: a
// listed "ABCDEF0123456789" matches the id "abcdef0123456789". Entries that are not objects and
// members that are not strings are passed over, so an odd entry does not hide a good one after it.
bool lists_network(const boost::json::array& networks, std::string_view id) {
    for (const auto& network : networks) {
        const auto* object = network.if_object();
        if (!object) continue;
        for (const auto* key : {"nwid", "id", "networkId"}) {
            const auto* member = object->if_contains(key);
            if (member && member->is_string() &&
                text::ascii_lower(text::trim(std::string_view(member->get_string()))) == id) {
                return true;
            }
        }
    }
    return false;
}

// Why the ZeroTier overlay counts as down, or nothing when its network is joined.
std::optional<std::string> zerotier_down_reason(const VpnConfig& config, const VpnHelpers& helpers) {
    const auto id = text::ascii_lower(text::trim(config.zerotier_network_id.value_or("")));
    if (!is_network_id(id)) return std::nullopt;  // nothing to compare with: an active daemon is enough
    const auto unverified = [](std::string detail) {
        return "ZeroTier daemon is active but network membership could not be verified: " + detail;
    };
    const auto listing = helpers.zerotier({"listnetworks", "-j"});
    // From here on, being unable to ask counts as down: a helper that fails to run, exits with an
    // error or prints something unreadable gives a reason, and so leads to a re-apply.
    if (!listing) return unverified("zub-zerotier listnetworks failed: " + listing.error());
    if (!listing->status.success()) {
        return unverified("zub-zerotier listnetworks exited with status " + exit_code_text(listing->status));
    }
    // The helper's output is raw bytes; it is made valid UTF-8 before it is parsed, and parse
    // errors may end up in the logs.
    const auto networks = parse_network_list(text::to_valid_utf8(listing->stdout_bytes));
    if (!networks) return unverified("failed to parse ZeroTier network list: " + networks.error());
    if (lists_network(*networks, id)) return std::nullopt;
    return fmt::format("ZeroTier daemon is active but network {} is not joined", id);
}

}  // namespace

void reconcile_pass(Database& database, app_log::AppLogger& app_log, VpnApplier& applier) {
    const auto config = [&]() -> std::optional<VpnConfig> {
        // The connection is locked only for this statement. The helper runs and the apply below
        // can take minutes, and holding the lock that long would stall every other user of the
        // database.
        auto stored = load_vpn_config(*database.lock());
        if (!stored) return std::nullopt;
        return std::move(*stored);
    }();
    // A row that cannot be read ends the pass just as a disabled one does; the next pass reads it
    // afresh.
    if (!config || !config->enabled) {
        reconcile_log()->debug("vpn reconciler: no enabled VPN config; nothing to do");
        return;
    }
    const auto overlay = overlay_of(config->vpn_type);
    if (!overlay) {
        reconcile_log()->debug("vpn reconciler: unknown vpn_type {}; skipping",
                               text::remove_control_characters(debug_text(config->vpn_type)));
        return;
    }
    const auto& helpers = applier.helpers();
    // Comes before the daemon check, because without its helper a stopped overlay would be
    // re-applied, and logged to the app log, on every pass.
    if (const auto missing = helpers.missing_helper(config->vpn_type)) {
        reconcile_log()->debug("vpn reconciler: {}; skipping", *missing);
        return;
    }
    std::optional<std::string> reason;
    // The daemon is asked about first, since membership is only worth querying when it runs. For
    // Tailscale an active unit is enough.
    if (!helpers.is_active(overlay->unit)) {
        reason = fmt::format("{} daemon is not active", overlay->unit);
    } else if (overlay->label == "ZeroTier") {
        reason = zerotier_down_reason(*config, helpers);
    }
    if (!reason) {
        reconcile_log()->debug("vpn reconciler: {} already active", overlay->label);
        return;
    }
    reconcile_log()->warn("vpn reconciler: {} configured but {} - re-applying", overlay->label, *reason);
    app_log.log("info", "vpn-reconciler",
                fmt::format("{} configured but {}; re-applying to recover", overlay->label, *reason));
    if (auto applied = applier.apply(*config); !applied) {
        reconcile_log()->warn("vpn reconciler: re-apply failed: {}", applied.error());
        app_log.log("warn", "vpn-reconciler", fmt::format("{} re-apply failed: {}", overlay->label, applied.error()));
        return;
    }
    reconcile_log()->info("vpn reconciler: {} re-applied successfully", overlay->label);
    app_log.log("info", "vpn-reconciler", fmt::format("{} recovered to active", overlay->label));
}

void reconcile_loop(std::shared_ptr<Database> database, std::shared_ptr<app_log::AppLogger> app_log,
                    std::shared_ptr<VpnApplier> applier, const Clock& clock, std::stop_token stop) {
    // The lambda borrows the shared_ptr parameters, which live until run_periodically returns. The
    // clock is only a reference, so its owner must outlast this thread.
    run_periodically(clock, std::move(stop), {std::chrono::seconds(15), std::chrono::seconds(300)},
                     [&] { reconcile_pass(*database, *app_log, *applier); });
}

}  // namespace brix::vpn
