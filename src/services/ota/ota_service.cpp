#include "services/ota/ota_service.hpp"

#include <fmt/format.h>

#include "app_log/app_logger.hpp"
#include "clock/clock.hpp"
#include "clock/rfc3339.hpp"
#include "services/ota/acceptance.hpp"
#include "services/ota/manifest.hpp"
#include "services/ota/manifest_signature.hpp"
#include "services/ota/ota_log.hpp"
#include "services/ota/update_transfer.hpp"
#include "text/redact_url_password.hpp"

namespace brix::ota {
namespace {

constexpr std::chrono::seconds kManifestTimeLimit{30};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

OtaService::OtaService(OtaSettings settings, const Clock& clock, const telemetry::ArmState& arm,
                       app_log::AppLogger& app_log, InstallLimits limits)
    : settings_(std::move(settings)), clock_(clock), arm_(arm), app_log_(app_log), limits_(limits) {}

std::string OtaService::expand_manifest_url() const {
    std::string url = settings_.manifest_url_template;
    replace_all(url, "{arch}", settings_.arch);
    replace_all(url, "{variant}", settings_.variant);
    if (settings_.channel == "stable") {
        replace_all(url, "/{channel}", "");
        replace_all(url, "{channel}", "");
    } else {
        replace_all(url, "{channel}", settings_.channel);
    }
    return url;
}

std::expected<OtaService::PollOutcome, std::string> OtaService::poll() {
    const auto& log = ota_log();
    const auto transfer = update_transfer();
    if (!transfer) return std::unexpected(transfer.error());
    const auto body = (*transfer)->get(expand_manifest_url(), kManifestTimeLimit, kMaxManifestBytes);
    if (!body) return std::unexpected(body.error());
    const auto envelope = parse_envelope(*body);
    if (!envelope) return std::unexpected("manifest parse: " + envelope.error());
    const auto claims = verify_manifest_signature(*envelope);
    if (!claims) return std::unexpected(claims.error());
    const auto accepted = accept_manifest(*claims, settings_.variant, settings_.current_version);
    if (!accepted) return std::unexpected(accepted.error());
    if (*accepted == Acceptance::kNotNewer) {
        log->debug("ota: at current version {}, no update needed", settings_.current_version);
        return PollOutcome{.version = claims->version, .upgrade = false};
    }
    log->info("ota: manifest describes version {} (from {}); downloading", claims->version, settings_.current_version);
    const auto installed = install_update(settings_, *envelope, arm_, limits_);
    if (!installed) return std::unexpected(installed.error());
    if (*installed == InstallOutcome::kDeferredArmed)
        app_log_.log("warn", "ota", fmt::format("Update {} deferred: vehicle armed", claims->version));
    if (*installed == InstallOutcome::kApplied)
        app_log_.log("info", "ota", fmt::format("Update {} applied; restart requested", claims->version));
    return PollOutcome{.version = claims->version, .upgrade = true};
}

// What a poll that throws leaves is a failed poll like any other, never the end of the thread
// or an unrecorded check-now.
std::expected<OtaService::PollOutcome, std::string> OtaService::poll_catching() {
    try {
        return poll();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown exception"));
    }
}

std::expected<void, std::string> OtaService::check() {
    const std::lock_guard one_poll(poll_mutex_);
    const auto outcome = poll_catching();
    const auto finished = format_rfc3339_utc(clock_.system_now());
    const std::unique_lock write(status_mutex_);
    status_.last_poll_at = finished;
    status_.last_poll_ok = outcome.has_value();
    if (!outcome) {
        status_.last_poll_error = outcome.error();
        return std::unexpected(outcome.error());
    }
    status_.last_poll_error.reset();
    status_.available_version = outcome->version;
    status_.upgrade_available = outcome->upgrade;
    return {};
}

OtaStatus OtaService::status() const {
    const std::shared_lock read(status_mutex_);
    return status_;
}

void OtaService::run(std::stop_token stop) {
    const auto& log = ota_log();
    log->info("ota: started (arch={}, variant={}, current={}, interval={}s, url={})", settings_.arch, settings_.variant,
              settings_.current_version, settings_.poll_interval_secs,
              text::redact_url_password(expand_manifest_url()));
    PollSchedule schedule(settings_.poll_interval_secs);
    while (wait_in_slices(clock_, schedule.next_sleep(), stop)) {
        if (auto polled = check(); !polled) log->warn("ota: poll failed: {}", polled.error());
    }
}

}  // namespace brix::ota
