// The software-update service. One instance for the process, shared by its zub-ota thread and
// the HTTP workers (status reads, check-now polls).
//
// Locks, taken in this order and never the other way round:
//   poll_mutex_   held for the whole of check(), so two polls (the thread's, a check-now) never
//                 overlap and two installs never write one staging directory at once; it also
//                 guards backoff_;
//   status_mutex_ a reader-writer lock over status_ only: written once at the end of each poll,
//                 read (copied) by status(). No input or output happens under it, so a status
//                 read never waits for a running poll.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "services/ota/apply_state.hpp"
#include "services/ota/install.hpp"
#include "services/ota/ota_settings.hpp"
#include "services/ota/poll_schedule.hpp"

namespace brix {
class Clock;
}

namespace brix::telemetry {
struct ArmState;
}

namespace brix::app_log {
class AppLogger;
}

namespace brix::ota {

// What the last poll left behind (all empty before the first one), and what the apply unit's
// state files say.
struct OtaStatus {
    std::optional<std::string> last_poll_at;  // RFC 3339 UTC, "+00:00"
    bool last_poll_ok = false;
    std::optional<std::string> last_poll_error;
    // The version the last poll's verified manifest named, newer than the current one or not;
    // empty when that poll failed before it had one.
    std::optional<std::string> available_version;
    // Whether that version is newer and is to install (installed, deferred, or failed to install).
    bool upgrade_available = false;
    // Why the last poll installs nothing when it does not: the manifest is not newer, its version
    // was refused before, or the install waits.
    std::optional<std::string> last_poll_note;
    std::optional<ApplyOutcome> last_apply;
    // Oldest first: the apply unit's, then the server's own (refused by its own checks).
    std::vector<RefusedVersion> refused_versions;
};

// What asked for a poll. The operator's check-now polls past the wait after a device fault, and
// may name a refused version to try once more.
struct CheckRequest {
    bool by_operator = false;
    std::optional<std::string> retry = std::nullopt;
};

class OtaService {
public:
    // The arm state defers installs while the vehicle is armed; the application log tells the
    // operator of a deferral and of an applied update.
    OtaService(OtaSettings settings, const Clock& clock, const telemetry::ArmState& arm, app_log::AppLogger& app_log,
               InstallLimits limits = {});

    const OtaSettings& settings() const { return settings_; }

    // The manifest URL for this device: the template with {arch}, {variant} and {channel}
    // filled in; on the stable channel the channel segment is left out.
    std::string expand_manifest_url() const;

    // One poll: fetch, parse, verify and accept the manifest, and install a newer version unless
    // it was refused before for its own fault (then nothing is downloaded), or an install of it
    // failed for the device's fault a short while ago (it waits: one poll interval after the first
    // such failure, doubling up to eight). A version refused by the server's own checks is
    // remembered in <updates>/refused.json. Blocking; waits for a poll already running. The
    // status is updated before it returns, whatever ended the poll (an exception too: its text is
    // the poll's error).
    std::expected<void, std::string> check(const CheckRequest& request = {});

    // The last poll's record, with the apply unit's outcome and refusals read afresh.
    OtaStatus status() const;

    // Body of the zub-ota thread until the stop is requested: sleep, poll, log a failure.
    void run(std::stop_token stop);

private:
    struct PollOutcome {
        std::optional<std::string> version = std::nullopt;
        bool upgrade = false;
        std::optional<std::string> note = std::nullopt;
        std::optional<std::string> error = std::nullopt;
    };
    // An install of this version that failed for the device's fault.
    struct Backoff {
        std::string version;
        int failures = 0;
        std::chrono::steady_clock::time_point next_try{};
        std::string reason;
    };
    PollOutcome poll(const CheckRequest& request);
    PollOutcome poll_catching(const CheckRequest& request);
    std::vector<RefusedVersion> refused_versions() const;
    void remember_refused(const std::string& version, const std::string& reason);
    void forget_refused(const std::string& version);
    void note_device_fault(const std::string& version, const std::string& reason);

    const OtaSettings settings_;
    const Clock& clock_;
    const telemetry::ArmState& arm_;
    app_log::AppLogger& app_log_;
    const InstallLimits limits_;
    std::mutex poll_mutex_;
    mutable std::shared_mutex status_mutex_;
    OtaStatus status_;                // guarded by status_mutex_
    std::optional<Backoff> backoff_;  // guarded by poll_mutex_
};

}  // namespace brix::ota
