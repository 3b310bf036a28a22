/*
 * Turns one AlertSnapshot into alerts on the caller's JSON array, one group of rules after
 * another. append_service_alerts runs the groups in a fixed order, and that is the order of their
 * alerts in the array. A rule that does not apply returns without touching the array, and nothing
 * here clears it, so new alerts land behind those already there. Ages come from times held in the
 * snapshot and not from a clock read here, so one pass measures them against the same moment. No
 * alert code is appended twice in a pass.
 */
#include "services/system/alerts/service_rules.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "services/camera/media/recording.hpp"
#include "services/dish/status_readers.hpp"
#include "services/system/alerts/alert.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

using Params = std::vector<json::Member>;

void append_link_alerts(const AlertSnapshot& snapshot, boost::json::array& alerts) {
    // With telemetry off, silence on the link is expected, so neither its age nor its error rate
    // is judged.
    if (!snapshot.telemetry_running) return;
    const auto& transport = snapshot.transport;
    if (!transport.open) {
        // A link that is not open has no data age or error rate worth telling, error text or not.
        if (!transport.last_error) return;
        // The error text is repaired before it is trimmed, so the message and the last_error
        // parameter both carry valid UTF-8. Text that is blank after that raises nothing.
        const auto repaired = text::to_valid_utf8(*transport.last_error);
        const auto error = std::string(text::trim(repaired));
        if (error.empty()) return;
        alerts.push_back(make_alert(
            "telemetry_transport_open_failed", kWarn,
            fmt::format("Telemetry is running but the MAVLink transport is not open: {}. "
                        "Check the selected serial/UDP connection.",
                        error),
            Params{{"last_error", boost::json::string(error)}, {"last_error_unix_s", transport.last_error_unix_s}}));
        return;
    }
    const auto stale = snapshot.seconds_since_data;
    // From 5 to 29 s this is a warning, from 30 s on it is critical. There is no return
    // afterwards, so a stale link can raise the parse-error alert as well.
    if (stale >= kStaleDataSecs) {
        alerts.push_back(
            make_alert("telemetry_stale", stale >= kStaleDataCriticalSecs ? kCritical : kWarn,
                       fmt::format("No MAVLink data for {} s. Check cable, baud rate, and FC power.", stale),
                       Params{{"stale_for_secs", decimal_param(stale)}}));
    }
    const auto bad = snapshot.frames_crc_failed;
    const auto good = snapshot.frames_parsed_ok;
    // The sum stops at the largest 64-bit value instead of wrapping round, since a wrapped total
    // would be small and would inflate the percentage or fall below the minimum frame count.
    const auto total =
        good > std::numeric_limits<std::uint64_t>::max() - bad ? std::numeric_limits<std::uint64_t>::max() : good + bad;
    // Past this line total is at least 200, so the division below cannot be by zero.
    if (bad == 0 || total < kParseErrorMinFrames) return;
    const double pct = static_cast<double>(bad) * 100.0 / static_cast<double>(total);
    if (pct < kParseErrorPct) return;
    const auto shown = fmt::format("{:.1f}", pct);
    // The limits are applied to the exact percentage, the text shows it rounded. 20 bad of 200 is
    // 10.0 and a warning, 60 of 400 is 15.0 and critical, while 374 of 2500 is 14.96, which reads
    // as 15.0 but is still a warning.
    alerts.push_back(make_alert(
        "mavlink_parse_errors", pct >= kParseErrorCriticalPct ? kCritical : kWarn,
        fmt::format("MAVLink parser rejecting {}% of frames ({} bad / {} total). Check baud "
                    "rate, cable shielding, and ground.",
                    shown, bad, total),
        Params{{"pct", boost::json::string(shown)}, {"bad", decimal_param(bad)}, {"total", decimal_param(total)}}));
}

// Presence alone decides whether the alert is raised; the marker's text only travels as the
// parameter named by param and never changes the message.
void append_marker_alert(const std::optional<MarkerFile>& marker, std::string_view code, std::string_view severity,
                         std::string_view param, std::string message, boost::json::array& alerts) {
    if (!marker) return;
    // Stays unset for a marker without text, so that alert goes out with no parameters rather than
    // with an empty one.
    std::optional<Params> params;
    if (marker->text) params = Params{{std::string(param), boost::json::string(*marker->text)}};
    alerts.push_back(make_alert(code, severity, std::move(message), std::move(params)));
}

void append_marker_alerts(const AlertSnapshot& snapshot, boost::json::array& alerts) {
    append_marker_alert(snapshot.vantor_panic_disabled, "vantor_self_disabled", kCritical, "detail",
                        "Vantor guidance has disabled itself after repeated tick panics. Inspect "
                        "/var/lib/brix/.vantor-panic-disabled for the last failure, then remove the marker and "
                        "restart brix.service.",
                        alerts);
    // This marker's text goes out under "reason", where the other two use "detail"; whoever reads
    // the parameters depends on these keys.
    append_marker_alert(snapshot.boot_fs_ro, "boot_fs_ro", kCritical, "reason",
                        "/boot/firmware stuck read-only \u2014 sensor-override Save will fail. Usually fixed by a "
                        "reboot (wave 42 fsck); if not, fsck.vfat -a from an external host.",
                        alerts);
    append_marker_alert(snapshot.telemetry_uart_reboot_required, "telemetry_uart_reboot_required", kWarn, "detail",
                        "Telemetry UART boot config changed. Reboot once before Serial Scan can reliably show "
                        "/dev/serial0, /dev/ttyS0, /dev/ttyAMA0, or /dev/ttyS4. For Holybro CM4 carriers, keep the "
                        "RPI/EMMC USB switch in EMMC for normal ZubOS operation.",
                        alerts);
}

void append_supervisor_alert(const AlertSnapshot& snapshot, boost::json::array& alerts) {
    const auto restarts = snapshot.supervisor_restart_count;
    if (restarts == 0) return;
    Params params{{"count", decimal_param(restarts)}};
    // A time of 0 means that no restart time is known, so the age is left out while the count is
    // still sent.
    if (const auto last = snapshot.last_supervisor_restart_unix; last != 0) {
        // A restart stamped later than now, as after a clock step back, gives an age of 0; the
        // plain unsigned subtraction would wrap to a huge number.
        const auto ago = snapshot.now_unix > last ? snapshot.now_unix - last : 0;
        params.emplace_back("last_restart_ago_secs", decimal_param(ago));
    }
    // Three restarts still give a warning, the fourth makes it critical. Both forms share one
    // code, so the alert changes severity instead of appearing twice.
    if (restarts > kSupervisorRestartsCritical) {
        alerts.push_back(make_alert("camera_supervisor_restart", kCritical,
                                    fmt::format("Camera pipeline supervisor has auto-restarted {} times since boot. "
                                                "Cable / overheat / underpowered sensor likely.",
                                                restarts),
                                    std::move(params)));
    } else {
        alerts.push_back(
            make_alert("camera_supervisor_restart", kWarn,
                       fmt::format("Camera pipeline supervisor auto-restarted {} time(s) this boot.", restarts),
                       std::move(params)));
    }
}

// Clamps before the cast, because a value above the signed maximum would come out negative and
// upset every age computed from it.
std::int64_t signed_now(std::uint64_t now_unix) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(now_unix, std::numeric_limits<std::int64_t>::max()));
}

// A stop at `at` (0 or less: none) is told about for kRecentStopSecs, in whole minutes ago.
void append_recent_stop(std::int64_t at, std::int64_t now, std::string_view code, std::string_view severity,
                        std::string_view message, boost::json::array& alerts) {
    if (at <= 0) return;
    const auto elapsed = now - at;  // both are positive: no overflow either way
    // A stop 599 s ago is the last one told about, as 9 min; at 600 s the alert is gone, so the
    // text never says 10.
    if (elapsed > kRecentStopSecs) return;
    // A stop stamped after now has a negative elapsed time, passes the check above and is shown as
    // 0 min ago.
    const auto mins = std::max<std::int64_t>(elapsed / 60, 0);
    // The template arrives as a parameter, so fmt can check it only at run time: message must hold
    // no placeholder beyond the one {} for the minutes, or formatting throws.
    alerts.push_back(make_alert(code, severity, fmt::format(fmt::runtime(message), mins),
                                Params{{"mins", decimal_param(static_cast<std::uint64_t>(mins))}}));
}

void append_recording_alerts(const AlertSnapshot& snapshot, boost::json::array& alerts) {
    // Recordings are kept in the data directory.
    const auto& recording_free = snapshot.data_free_bytes ? snapshot.data_free_bytes : snapshot.root_free_bytes;
    // The choice above goes by whether a data directory figure is present, not by its size, so a
    // reading of 0 bytes is used and does not fall back to the root file system. With neither
    // figure known there is no alert.
    if (snapshot.recording && recording_free && *recording_free < kRecordingLowDiskBytes) {
        const auto free = *recording_free;
        // Whole units, rounded down: 150.9 MiB reads as "150 MB". Below 1 MiB it changes to KB, so
        // 512000 bytes read as "500 KB" and not as "0 MB".
        const auto shown = free >= kMiB ? fmt::format("{} MB", free / kMiB) : fmt::format("{} KB", free / 1024);
        alerts.push_back(make_alert("recording_low_disk_stop_now", kCritical,
                                    fmt::format("Active recording is within {} of the disk running out. Press Stop "
                                                "on the Camera page NOW to save the MKV cleanly \u2014 waiting risks "
                                                "a truncated/corrupt clip.",
                                                shown),
                                    Params{{"free", boost::json::string(shown)}}));
    }

    const auto now = signed_now(snapshot.now_unix);
    // The floor is the camera's own: the one its free-space watch stops at.
    static const auto disk_stop_text = fmt::format(
        "Recording was auto-stopped {{}} min ago \u2014 disk free fell below the {} MiB floor. The clip was "
        "finalised safely; free some space and start a new recording when ready.",
        camera::kRecordingMinFreeMb);
    // The doubled braces in disk_stop_text come out of its own formatting as a plain {}, the slot
    // that append_recent_stop later fills with the minutes. The text is built once, on the first
    // call.
    append_recent_stop(snapshot.auto_stop_disk_unix, now, "recording_auto_stopped_disk", kWarn, disk_stop_text, alerts);
    append_recent_stop(snapshot.auto_stop_duration_unix, now, "recording_auto_stopped_duration", kWarn,
                       "Recording was auto-stopped {} min ago at the configured duration cap. The clip was "
                       "finalised safely; start a new recording when ready.",
                       alerts);
    // Critical where the two automatic stops above are warnings, because this clip was cut and not
    // finalised.
    append_recent_stop(snapshot.recording_interrupted_unix, now, "recording_interrupted", kCritical,
                       "Recording was truncated {} min ago by a pipeline supervisor restart \u2014 the MKV on disk "
                       "is a partial clip. Check journalctl -u brix for the crash reason.",
                       alerts);

    if (!snapshot.recording || !snapshot.max_recording_mins) return;
    // The minutes are widened to 64 bits before the multiplication so that it cannot overflow, and
    // the seconds are then held to the 32-bit maximum.
    const std::uint64_t cap = std::min<std::uint64_t>(std::uint64_t{*snapshot.max_recording_mins} * 60,
                                                      std::numeric_limits<std::uint32_t>::max());
    const auto started = snapshot.recording_started_at_unix;
    // A cap of 0 sets no limit to warn about, and a start of 0 gives nothing to count from.
    if (cap == 0 || started == 0) return;
    // A start later than now counts as no time elapsed, which leaves the full cap remaining.
    const auto elapsed = static_cast<std::uint64_t>(std::max<std::int64_t>(now - started, 0));
    const auto remaining = cap > elapsed ? cap - elapsed : 0;
    // With a cap of 30 min, or 1800 s, the warning first shows at 1680 s elapsed with 120 s left,
    // and last at 1799 s. Once nothing remains it is dropped, since there is no time left to act
    // in.
    if (remaining < 1 || remaining > kDurationWarningSecs) return;
    alerts.push_back(make_alert("recording_duration_ending_soon", kWarn,
                                fmt::format("Recording will auto-stop in {} s at the configured duration cap. Stop "
                                            "manually now if you want a cleaner cut, or raise the cap to keep going.",
                                            remaining),
                                Params{{"secs", decimal_param(remaining)}}));
}

// Falls back to "unknown" at each step that can fail: no summary object, no such key, or a value
// that is not a string.
std::string summary_text(const boost::json::object* summary, std::string_view key) {
    const auto* member = summary ? summary->if_contains(key) : nullptr;
    const auto* text = member ? member->if_string() : nullptr;
    return text ? std::string(*text) : std::string("unknown");
}

void append_dish_alert(const AlertSnapshot& snapshot, boost::json::array& alerts) {
    if (!snapshot.dish) return;
    const auto polled = snapshot.dish->polled_at_unix;
    const auto age = snapshot.now_unix > polled ? snapshot.now_unix - polled : 0;
    // A status polled exactly 60 s ago still counts, one of 61 s does not. A poll time later than
    // now gives an age of 0 and so passes.
    if (age > kDishStatusMaxAgeSecs) return;
    const auto* status = snapshot.dish->status.if_object();
    if (!status) return;
    auto items = starlink::string_list(status->if_contains("critical_alerts"));
    if (const auto* recommendations = status->if_contains("recommendations"); recommendations) {
        if (const auto* list = recommendations->if_array()) {
            for (auto& title : starlink::critical_recommendations(*list)) items.push_back(std::move(title));
        }
    }
    // Sorting has to come first, as std::unique drops only neighbouring duplicates. With "b" and
    // "a" from the alerts and "b" again from the recommendations, the text reads "a, b".
    std::ranges::sort(items);
    items.erase(std::unique(items.begin(), items.end()), items.end());
    if (items.empty()) return;
    const auto joined = fmt::format("{}", fmt::join(items, ", "));
    const auto* summary_member = status->if_contains("summary");
    // A missing or malformed summary does not hold back the alert; it only turns the three summary
    // parameters into "unknown".
    const auto* summary = summary_member ? summary_member->if_object() : nullptr;
    alerts.push_back(make_alert(
        "starlink_critical", kCritical,
        fmt::format("Starlink reports critical conditions: {}. Open Network -> Starlink diagnostics.", joined),
        Params{{"items", boost::json::string(joined)},
               {"mobility", boost::json::string(summary_text(summary, "mobility_class"))},
               {"disablement", boost::json::string(summary_text(summary, "disablement_code"))},
               {"outage", boost::json::string(summary_text(summary, "outage_cause"))},
               {"age_secs", decimal_param(age)}}));
}

}  // namespace

void append_service_alerts(const AlertSnapshot& snapshot, boost::json::array& alerts) {
    append_link_alerts(snapshot, alerts);
    append_marker_alerts(snapshot, alerts);
    append_supervisor_alert(snapshot, alerts);
    append_recording_alerts(snapshot, alerts);
    append_dish_alert(snapshot, alerts);
}

}  // namespace brix::system
