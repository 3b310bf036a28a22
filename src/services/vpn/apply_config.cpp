/*
 * Brings the system's VPN services in line with a configuration by running helper commands.
 * apply_config picks the path: stop everything, join a ZeroTier network, or enrol with Tailscale.
 * Both joining paths check their input first, then enable and start the service, and only then run
 * the command that connects. Failures come back as text for the caller, while a helper's own error
 * output goes to the log with the key redacted.
 */
#include "services/vpn/apply_config.hpp"

#include <unistd.h>

#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include "clock/clock.hpp"
#include "logger/process_log.hpp"
#include "services/vpn/key_file.hpp"
#include "text/control_characters.hpp"
#include "text/redact_secrets.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::vpn {
namespace {

const auto& apply_log() {
    static const auto log = log::target("brix_server::services::vpn");
    return log;
}

// Counts calls to the helper; the time they span depends on poll_interval in the helpers' limits.
constexpr int kReadyAttempts = 20;

// A helper's standard error as a log line may hold it: the key redacted, no control characters.
std::string loggable(std::string_view bytes, const VpnConfig& config) {
    // The auth key is optional; without one the list is empty and just the clean-up of the text
    // remains.
    std::vector<std::string> secrets;
    if (config.tailscale_auth_key) secrets.push_back(*config.tailscale_auth_key);
    return text::remove_control_characters(text::redact_secrets(text::to_valid_utf8(bytes), secrets));
}

// The results are discarded so that one failing command does not keep the next from being tried;
// the caller gets success in every case.
std::expected<void, std::string> stop_all(const VpnHelpers& helpers) {
    (void)helpers.systemctl("stop", "zerotier-one");
    (void)helpers.systemctl("stop", "tailscaled");
    (void)helpers.tailscale({"down"}, helpers.limits().step);
    apply_log()->info("All VPN services stopped");
    return {};
}

// Polls until the daemon answers "info" with success. It reports nothing back: after the last
// attempt the caller goes on to join, and that result decides.
void wait_until_zerotier_ready(const VpnHelpers& helpers, const Clock& clock) {
    for (int attempt = 0; attempt < kReadyAttempts; ++attempt) {
        const auto info = helpers.zerotier({"info"});
        if (info && info->status.success()) {
            if (attempt > 0) {
                // Counts the waits alone, not the time spent in the helper: success on the fourth
                // try with a 500 ms interval logs 1500 ms.
                apply_log()->info("zerotier-one daemon ready after {} ms",
                                  attempt * helpers.limits().poll_interval.count());
            }
            return;
        }
        if (attempt == kReadyAttempts - 1) {
            apply_log()->warn(
                "zerotier-one daemon not ready after 10s of polling; attempting join anyway (likely to fail)");
        }
        clock.wait_for(helpers.limits().poll_interval, std::stop_token{});
    }
}

std::expected<void, std::string> apply_zerotier(const VpnConfig& config, const VpnHelpers& helpers,
                                                const Clock& clock) {
    if (!config.zerotier_network_id) return std::unexpected("ZeroTier network ID required");
    // Lowered before the check, so the form that is checked is also the one joined and logged.
    const auto id = text::ascii_lower(*config.zerotier_network_id);
    if (!is_network_id(id)) return std::unexpected("ZeroTier network ID must be 16 hex characters");
    // A failed enable is just logged, since joining now depends on the service being started, not
    // on its being enabled.
    if (auto enabled = helpers.systemctl("enable", "zerotier-one"); !enabled) {
        apply_log()->warn("zerotier-one enable failed (non-fatal): {}", enabled.error());
    }
    if (auto started = helpers.systemctl("start", "zerotier-one"); !started) {
        return std::unexpected("Failed to start ZeroTier: " + started.error());
    }
    // A successful start does not yet mean that the daemon answers commands, hence the wait before
    // the join.
    wait_until_zerotier_ready(helpers, clock);
    const auto joined = helpers.zerotier({"join", id});
    // Two different failures: here the helper gave no result at all and its error is passed on;
    // below it ran but reported failure, and the caller gets a fixed text while the details go to
    // the log.
    if (!joined) return std::unexpected("zub-zerotier join failed: " + joined.error());
    if (!joined->status.success()) {
        apply_log()->error("ZeroTier join failed: {}", loggable(joined->stderr_bytes, config));
        return std::unexpected("Failed to join ZeroTier network");
    }
    apply_log()->info("Joined ZeroTier network {}", id);
    return {};
}

std::expected<void, std::string> apply_tailscale(const VpnConfig& config, const VpnHelpers& helpers) {
    if (!config.tailscale_auth_key) return std::unexpected("Tailscale auth key required");
    if (auto enabled = helpers.systemctl("enable", "tailscaled"); !enabled) {
        apply_log()->warn("tailscaled enable failed (non-fatal): {}", enabled.error());
    }
    if (auto started = helpers.systemctl("start", "tailscaled"); !started) {
        return std::unexpected("Failed to start Tailscale: " + started.error());
    }
    // The key is handed over in a file, so it does not appear among the arguments of the "up" call
    // below.
    const auto key_file = helpers.key_file();
    if (auto written = write_key_file(key_file, *config.tailscale_auth_key); !written) {
        return std::unexpected(written.error());
    }
    // The result is kept and judged only after the key file has been unlinked; moving the checks
    // up would let a failed enrolment return with the file still there. The call has its own time
    // limit, apart from the one for ordinary steps.
    const auto up = helpers.tailscale({"up"}, helpers.limits().tailscale_up);
    ::unlink(key_file.c_str());  // whatever the enrolment did
    if (!up) return std::unexpected("tailscale up failed: " + up.error());
    if (!up->status.success()) {
        apply_log()->error("Tailscale auth failed: {}", loggable(up->stderr_bytes, config));
        return std::unexpected("Tailscale authentication failed");
    }
    apply_log()->info("Tailscale connected");
    return {};
}

}  // namespace

// The enabled flag comes first, so a disabled configuration stops the services whatever its
// vpn_type says.
std::expected<void, std::string> apply_config(const VpnConfig& config, const VpnHelpers& helpers, const Clock& clock) {
    if (!config.enabled) return stop_all(helpers);
    if (config.vpn_type == "zerotier") return apply_zerotier(config, helpers, clock);
    if (config.vpn_type == "tailscale") return apply_tailscale(config, helpers);
    // The type is compared exactly, so "ZeroTier" with capitals also ends here, before any helper
    // has run.
    return std::unexpected("No VPN type selected");
}

}  // namespace brix::vpn
