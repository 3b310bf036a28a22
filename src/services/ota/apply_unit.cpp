/*
 * Drives systemctl through sudo for the two privileged steps of an install and turns what can go
 * wrong into text. run_apply_unit blocks until the apply unit ends, then sorts a failure into
 * timeout, sudo not started, or unsuccessful exit; for the last, classify_sudo_failure tells a
 * refusal by sudo from a failure of the unit. request_server_restart returns nothing, so its
 * caller cannot learn the result.
 */
#include "services/ota/apply_unit.hpp"

#include <fmt/format.h>

#include "process/exit_text.hpp"
#include "process/run_with_timeout.hpp"
#include "programs/systemctl.hpp"
#include "services/ota/apply_state.hpp"
#include "services/ota/ota_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::ota {
namespace {

constexpr std::string_view kUnit = "zub-ota-apply.service";

// No code means a signal ended the command; exit code 1 reads as "Some(1)" in the failure text.
std::string exit_code_text(std::optional<int> code) {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

// The unit's last lines; empty when journalctl cannot be run in time.
std::string unit_journal(std::chrono::milliseconds limit) {
    const auto ran = services::run_with_timeout(
        services::Command{.program = "journalctl",
                          .args = {"-u", std::string(kUnit), "-n", "10", "--no-pager", "--output=cat"},
                          .env = std::nullopt},
        limit);
    // Only a failure to run is caught; when journalctl exits with an error, whatever it printed to
    // stdout is still used.
    if (!ran) return {};
    return std::string(text::trim(text::to_valid_utf8(ran->stdout_bytes)));
}

}  // namespace

std::string apply_failure_detail(std::string_view stderr_text, std::string_view journal) {
    // Trimmed first, so a journal of blank lines counts as empty and stderr is shown instead.
    const auto trimmed_journal = text::trim(journal);
    return std::string(trimmed_journal.empty() ? text::trim(stderr_text) : trimmed_journal);
}

std::string classify_sudo_failure(std::optional<int> exit_code, std::string_view stderr_text,
                                  std::string_view journal) {
    const auto detail = apply_failure_detail(stderr_text, journal);
    const auto search = text::ascii_lower(std::string(stderr_text) + " " + std::string(journal));
    // The read-only message counts only together with the word sudo, since the unit itself could
    // fail on a read-only file system; that is then an ordinary failure without the recovery
    // advice.
    const bool sudo_refused =
        search.find("/run/sudo/ts") != std::string::npos ||
        (search.find("read-only file system") != std::string::npos && search.find("sudo") != std::string::npos) ||
        search.find("a password is required") != std::string::npos;
    if (sudo_refused) {
        return fmt::format(
            "zub-ota-apply.service failed (exit {}): privileged OTA apply could not be started by brix-server. The "
            "current firmware is still running, but the update is staged/not applied. A root/admin recovery shell is "
            "required; the default `zub` SSH user is intentionally restricted and cannot run this repair on hardened "
            "images. From a recovery admin shell, run: sudo /bin/systemctl start --wait zub-ota-apply.service; "
            "journalctl -u zub-ota-apply.service -n 80 --no-pager; sudo /bin/systemctl --no-block restart "
            "brix.service; cat /etc/zub/version. Raw detail: {}",
            exit_code_text(exit_code), detail);
    }
    return fmt::format("zub-ota-apply.service failed (exit {}): {}", exit_code_text(exit_code), detail);
}

std::expected<void, std::string> run_apply_unit(const Paths& paths, const std::string& version,
                                                const ApplyLimits& limits) {
    const auto& log = ota_log();
    const auto ran = programs::Systemctl(limits.apply).change(paths, {"start", "--wait", std::string(kUnit)});
    // Told apart before the general error below, which would otherwise point at the sudoers file.
    // No stderr is passed, so the detail is the journal or nothing. The default of 15 minutes
    // shows as 900 s.
    if (!ran && ran.error().code == std::errc::timed_out) {
        return std::unexpected(fmt::format("zub-ota-apply.service did not finish within {} s: {}",
                                           std::chrono::duration_cast<std::chrono::seconds>(limits.apply).count(),
                                           apply_failure_detail("", unit_journal(limits.helper))));
    }
    if (!ran) {
        return std::unexpected(fmt::format(
            "could not invoke sudo /bin/systemctl start zub-ota-apply.service: {} — is the sudoers drop-in installed? "
            "(BRIX_OTA_APPLY in /etc/sudoers.d/brix)",
            ran.error().message));
    }
    if (!ran->status.success()) {
        const auto stderr_text = text::to_valid_utf8(ran->stderr_bytes);
        // The unit's own reason when it left one for this version; the journal, which the
        // server's user may not be allowed to read, only otherwise.
        const auto outcome = read_apply_outcome(paths);
        // The version must match, because the outcome file may still describe an earlier run. The
        // chosen text goes in as the journal argument, so it wins over stderr unless it is blank.
        const auto detail = outcome && outcome->version == version && outcome->result == "refused"
                                ? outcome->reason
                                : unit_journal(limits.helper);
        return std::unexpected(classify_sudo_failure(ran->status.code, stderr_text, detail));
    }
    log->info("ota: zub-ota-apply.service completed cleanly");
    return {};
}

void request_server_restart(const Paths& paths, const ApplyLimits& limits) {
    const auto& log = ota_log();
    // With --no-block systemctl returns once the job is queued; otherwise the server would be
    // waiting for its own stop.
    const auto ran = programs::Systemctl(limits.helper).change(paths, {"--no-block", "restart", "brix.service"});
    if (!ran) {
        log->warn("ota: could not invoke sudo: {} — new version stages, next restart picks it up", ran.error().message);
    } else if (ran->status.signal) {
        // systemd stops the whole service, so the stop ends this sudo too, often before it exits.
        log->info("ota: systemctl restart dispatched; the service's stop ended the request ({})",
                  services::exit_status_text(ran->status));
    } else if (!ran->status.success()) {
        // Reached only by a plain nonzero exit; an end by signal was taken above as a dispatched
        // restart.
        log->warn("ota: systemctl restart failed ({}): stderr={}", services::exit_status_text(ran->status),
                  text::to_valid_utf8(ran->stderr_bytes));
    } else {
        log->info("ota: systemctl restart dispatched");
    }
}

}  // namespace brix::ota
