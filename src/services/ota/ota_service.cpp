/*
 * Polls for a signed manifest and takes an acceptable one through to installation. run calls check
 * on a schedule; check holds poll_mutex_ for the whole poll and takes status_mutex_ only to
 * publish the result, so status can be read during a long download. A poll fetches, parses,
 * verifies and accepts the manifest, then consults the refused versions and the backoff before it
 * installs. Refusals are kept in state files, while the backoff lives in memory and ends with the
 * process.
 */
#include "services/ota/ota_service.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app_log/app_logger.hpp"
#include "clock/clock.hpp"
#include "clock/rfc3339.hpp"
#include "services/ota/acceptance.hpp"
#include "services/ota/manifest.hpp"
#include "services/ota/manifest_signature.hpp"
#include "services/ota/ota_log.hpp"
#include "services/ota/update_transfer.hpp"
#include "services/ota/version.hpp"
#include "text/redact_url_password.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/utf8.hpp"

namespace brix::ota {
namespace {

constexpr std::chrono::seconds kManifestTimeLimit{30};
// A device fault's wait doubles from one poll interval up to eight.
constexpr int kBackoffDoublings = 3;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // placeholder is not expanded again and the loop ends. from must not be empty.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Why a manifest that is not newer installs nothing (both versions parsed in its acceptance).
std::string not_newer_note(const std::string& offered, const std::string& current) {
    const auto offered_version = parse_version(offered);
    const auto current_version = parse_version(current);
    if (offered_version && current_version && compare_versions(*offered_version, *current_version) < 0)
        return fmt::format("version {} is older than the current version {}; updates never go back", offered, current);
    return fmt::format("version {} is the current version; nothing to install", offered);
}

}  // namespace

OtaService::OtaService(OtaSettings settings, const Clock& clock, const telemetry::ArmState& arm,
                       app_log::AppLogger& app_log, InstallLimits limits)
    : settings_(std::move(settings)), clock_(clock), arm_(arm), app_log_(app_log), limits_(limits) {}

std::string OtaService::expand_manifest_url() const {
    std::string url = settings_.manifest_url_template;
    replace_all(url, "{arch}", settings_.arch);
    replace_all(url, "{variant}", settings_.variant);
    // The stable channel has no path segment of its own. The form with the slash goes first, or a
    // double slash would remain: "/{channel}/{arch}.json" with arch "arm64" gives "/arm64.json"
    // for stable and "/beta/arm64.json" for a channel "beta".
    if (settings_.channel == "stable") {
        replace_all(url, "/{channel}", "");
        replace_all(url, "{channel}", "");
    } else {
        replace_all(url, "{channel}", settings_.channel);
    }
    return url;
}

std::vector<RefusedVersion> OtaService::refused_versions() const {
    // Two records are joined, the apply unit's first and then this service's own, without removing
    // duplicates.
    auto refused = read_refused_versions(settings_.paths);
    if (auto own = read_state_record<RefusedList>(settings_.updates_dir))
        refused.insert(refused.end(), own->versions.begin(), own->versions.end());
    return refused;
}

void OtaService::remember_refused(const std::string& version, const std::string& reason) {
    auto own = read_state_record<RefusedList>(settings_.updates_dir).value_or(RefusedList{});
    own.remember({.version = version,
                  .reason = std::string(text::truncate_on_char_boundary(reason, RefusedList::kMaxReasonBytes)),
                  .at = format_rfc3339_utc(clock_.system_now())});
    // A failed write is only logged. The refusal is then not on record, and the next poll may
    // download the version again.
    if (auto written = write_state_record(settings_.updates_dir, own); !written)
        ota_log()->warn("ota: {}", written.error());
}

// Edits only this service's own list, not the apply unit's record, and writes nothing when the
// version was not in it.
void OtaService::forget_refused(const std::string& version) {
    auto own = read_state_record<RefusedList>(settings_.updates_dir);
    if (!own ||
        std::erase_if(own->versions, [&](const RefusedVersion& entry) { return entry.version == version; }) == 0)
        return;
    if (auto written = write_state_record(settings_.updates_dir, *own); !written)
        ota_log()->warn("ota: {}", written.error());
}

void OtaService::note_device_fault(const std::string& version, const std::string& reason) {
    // A different version starts its count afresh, since the earlier faults say nothing about it.
    if (!backoff_ || backoff_->version != version)
        backoff_ = Backoff{.version = version, .failures = 0, .next_try = {}, .reason = ""};
    auto& backoff = *backoff_;
    // The count stops at 4, which bounds the shift below at 3. With an interval of 3600 s the
    // waits are 3600, 7200, 14400 and then 28800 s for each further failure.
    backoff.failures = std::min(backoff.failures + 1, kBackoffDoublings + 1);
    const auto interval = std::chrono::seconds(settings_.poll_interval_secs);
    backoff.next_try = clock_.steady_now() + interval * (1 << (backoff.failures - 1));
    backoff.reason = reason;
}

// Runs with poll_mutex_ held by check, which keeps a second poll away from backoff_ and the list
// of refusals. The signature is verified before any claim is compared or the bundle URL is used,
// so that order must stay.
OtaService::PollOutcome OtaService::poll(const CheckRequest& request) {
    const auto& log = ota_log();
    PollOutcome outcome;
    // Returns the outcome as filled in so far: a failure after acceptance still reports the
    // version, and a failed install also reports that an upgrade is available.
    const auto failed = [&outcome](std::string error) {
        outcome.error = std::move(error);
        return outcome;
    };
    const auto transfer = update_transfer();
    if (!transfer) return failed(transfer.error());
    const auto body = (*transfer)->get(expand_manifest_url(), kManifestTimeLimit, kMaxManifestBytes);
    if (!body) return failed(body.error());
    const auto envelope = parse_envelope(*body);
    if (!envelope) return failed("manifest parse: " + envelope.error());
    const auto claims = verify_manifest_signature(*envelope);
    if (!claims) return failed(claims.error());
    const auto accepted = accept_manifest(*claims, settings_.variant, settings_.current_version);
    if (!accepted) return failed(accepted.error());
    outcome.version = claims->version;
    if (*accepted == Acceptance::kNotNewer) {
        log->debug("ota: at current version {}, no update needed", settings_.current_version);
        outcome.note = not_newer_note(claims->version, settings_.current_version);
        return outcome;
    }
    // A release refused for its own fault would only be refused again, unless the operator asks
    // to try it once more.
    const bool retried = request.retry == claims->version;
    // This branch also skips the lookup, so a refusal recorded by the apply unit does not block
    // the retry either. A retry that names another version than the one offered changes nothing.
    if (retried) {
        forget_refused(claims->version);
    } else if (const auto refused = find_refused(refused_versions(), claims->version)) {
        outcome.note = fmt::format("version {} is not downloaded again: refused at {}: {}", claims->version,
                                   refused->at, refused->reason);
        log->info("ota: {}", text::sanitize_for_log(*outcome.note));
        return outcome;
    }
    // Set before the wait and the install, so the status shows the upgrade even while it is
    // delayed, deferred or failing. An operator's request skips the wait.
    outcome.upgrade = true;
    if (backoff_ && backoff_->version == claims->version && !request.by_operator &&
        clock_.steady_now() < backoff_->next_try) {
        // Rounded up, so 2.1 s left reads as 3 s.
        const auto wait = std::chrono::ceil<std::chrono::seconds>(backoff_->next_try - clock_.steady_now());
        outcome.note =
            fmt::format("version {} is tried again in {} s: {}", claims->version, wait.count(), backoff_->reason);
        return outcome;
    }
    log->info("ota: manifest describes version {} (from {}); downloading", claims->version, settings_.current_version);
    const auto installed = install_update(settings_, *envelope, arm_, limits_);
    if (!installed) {
        const auto& failure = installed.error();
        if (failure.release_fault()) {
            // A release fault puts the version on a refused list, which makes a wait pointless.
            // Other faults leave it eligible and only delay the next try.
            backoff_.reset();
            // The apply unit remembers what it refused itself.
            if (!find_refused(read_refused_versions(settings_.paths), claims->version))
                remember_refused(claims->version, failure.text);
        } else {
            note_device_fault(claims->version, failure.text);
        }
        return failed(failure.text);
    }
    // A deferral is no fault, so it clears the backoff too and the next poll may try at once.
    backoff_.reset();
    switch (*installed) {
        case InstallOutcome::kDeferredBootGrace:
            outcome.note = fmt::format("version {} waits until the device has been up {} s", claims->version,
                                       settings_.boot_grace_secs);
            break;
        case InstallOutcome::kDeferredArmed:
            outcome.note = fmt::format("version {} waits until the vehicle is disarmed", claims->version);
            app_log_.log("warn", "ota", fmt::format("Update {} deferred: vehicle armed", claims->version));
            break;
        case InstallOutcome::kApplied:
            app_log_.log("info", "ota", fmt::format("Update {} applied; restart requested", claims->version));
            break;
    }
    return outcome;
}

// What a poll that throws leaves is a failed poll like any other, never the end of the thread
// or an unrecorded check-now.
OtaService::PollOutcome OtaService::poll_catching(const CheckRequest& request) {
    try {
        return poll(request);
    } catch (const std::exception& error) {
        // A fresh outcome: unlike an ordinary failure, a throw loses the version the poll had
        // already found.
        return PollOutcome{.error = std::string(error.what())};
    } catch (...) {
        return PollOutcome{.error = std::string("unknown exception")};
    }
}

std::expected<void, std::string> OtaService::check(const CheckRequest& request) {
    const std::lock_guard one_poll(poll_mutex_);
    auto outcome = poll_catching(request);
    const auto finished = format_rfc3339_utc(clock_.system_now());
    const std::unique_lock write(status_mutex_);
    // Every field is this poll's: a version seen before is not shown beside a later failure.
    status_.last_poll_at = finished;
    // Only an error makes a poll not ok; a deferred, delayed or refused version leaves it ok, with
    // the reason in the note.
    status_.last_poll_ok = !outcome.error;
    status_.last_poll_error = outcome.error;
    status_.available_version = std::move(outcome.version);
    status_.upgrade_available = outcome.upgrade;
    status_.last_poll_note = std::move(outcome.note);
    if (outcome.error) return std::unexpected(*outcome.error);
    return {};
}

OtaStatus OtaService::status() const {
    OtaStatus status;
    {
        // The lock covers just the copy. The files are read after it is released, so slow storage
        // cannot hold up check, and what they say may be newer than the poll's fields.
        const std::shared_lock read(status_mutex_);
        status = status_;
    }
    status.last_apply = read_apply_outcome(settings_.paths);
    status.refused_versions = refused_versions();
    return status;
}

void OtaService::run(std::stop_token stop) {
    const auto& log = ota_log();
    log->info("ota: started (arch={}, variant={}, current={}, interval={}s, url={})", settings_.arch, settings_.variant,
              settings_.current_version, settings_.poll_interval_secs,
              text::redact_url_password(expand_manifest_url()));
    PollSchedule schedule(settings_.poll_interval_secs);
    // The wait comes before each check, the first included. The stop token is not passed to check,
    // so a stop during a poll takes effect once that poll has returned.
    while (wait_in_slices(clock_, schedule.next_sleep(), stop)) {
        if (auto polled = check(); !polled) log->warn("ota: poll failed: {}", polled.error());
    }
}

}  // namespace brix::ota
