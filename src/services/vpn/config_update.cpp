#include "services/vpn/config_update.hpp"

#include <utility>

#include "app_log/app_logger.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "logger/process_log.hpp"
#include "services/vpn/vpn_applier.hpp"
#include "services/vpn/vpn_store.hpp"
#include "text/control_characters.hpp"
#include "text/strings.hpp"

namespace brix::vpn {
namespace {

VpnConfig stored_or_throw(std::expected<VpnConfig, std::string> stored) {
    if (!stored) throw AppError::database(stored.error());
    return std::move(*stored);
}

// The helpers' failure texts are free-form; an enrolment's refusal names the key or the
// authentication, a cut-off run its timeout.
UpdateFailureKind kind_of(const VpnConfig& stored, const std::string& failure) {
    if (stored.vpn_type == "zerotier") return UpdateFailureKind::kPending;
    const auto lowered = text::ascii_lower(failure);
    const auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
    if (has("timed out") || has("timeout")) return UpdateFailureKind::kTimedOut;
    if (has("auth") || has("key")) return UpdateFailureKind::kRefused;
    return UpdateFailureKind::kFailed;
}

}  // namespace

VpnConfig stored_config(Database& database) {
    return stored_or_throw(load_vpn_config(*database.lock()));
}

std::expected<void, UpdateFailure> update_config(VpnConfig config, Database& database, app_log::AppLogger& app_log,
                                                 VpnApplier& applier) {
    // Checked before the save and before any step: a refused save must leave the stored record as
    // it was, and a missing helper would fail each step in its own misleading way.
    if (config.enabled) {
        if (auto missing = applier.helpers().missing_helper(config.vpn_type)) {
            return std::unexpected(UpdateFailure{UpdateFailureKind::kNotInstalled, std::move(*missing)});
        }
    }
    const auto& key = config.tailscale_auth_key;
    const bool new_key = key && !key->empty() && *key != kKeyMask;
    // A key is only ever kept for Tailscale: saving another type clears it.
    const bool scrub = config.vpn_type != "tailscale";
    if (scrub) config.tailscale_auth_key.reset();
    const auto [had_key, stored] = [&] {
        const auto connection = database.lock();
        const bool before = stored_or_throw(load_vpn_config(*connection)).tailscale_auth_key.has_value();
        if (auto saved =
                save_vpn_config(*connection, config, new_key || scrub ? KeySave::kWrite : KeySave::kKeepStored);
            !saved) {
            throw AppError::database(saved.error());
        }
        return std::pair{before, stored_or_throw(load_vpn_config(*connection))};
    }();
    if (scrub && had_key) {
        app_log.log("info", "vpn", "Tailscale auth key scrubbed from DB: VPN type is no longer tailscale");
    }

    const auto applied = applier.apply(stored);
    if (applied && stored.vpn_type == "tailscale" && stored.enabled && new_key) {
        if (clear_auth_key(*database.lock())) {
            app_log.log("info", "vpn", "Tailscale auth key scrubbed from DB after successful enrolment");
        }
    }
    if (!applied) {
        const auto kind = kind_of(stored, applied.error());
        if (kind != UpdateFailureKind::kPending) return std::unexpected(UpdateFailure{kind, applied.error()});
        log::target("brix_server::services::vpn")
            ->warn("VPN config saved but apply failed: {}", text::remove_control_characters(applied.error()));
        app_log.log("warn", "vpn", "VPN config saved but apply failed: " + applied.error());
        app_log.log("info", "vpn", "VPN config updated; apply pending");
        return std::unexpected(UpdateFailure{kind, applied.error()});
    }
    app_log.log("info", "vpn", "VPN config updated");
    return {};
}

}  // namespace brix::vpn
