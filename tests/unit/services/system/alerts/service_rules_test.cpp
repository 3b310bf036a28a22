/*
 * Checks the alert rules by filling an AlertSnapshot for one situation, running
 * append_service_alerts on it and comparing the JSON it appends. Most cases pass through
 * service_alerts, which pins the time to kNow, and then summaries, which shrinks each alert to one
 * line so that a table row can state code, severity and params together. Small builders set just
 * the fields their rule reads and leave the others at their defaults, so a row expecting one alert
 * also shows that the other rules stay quiet. Separate tests pin the message wording, the marker
 * alerts and the dish status.
 */
#include "services/system/alerts/service_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "json/json_text.hpp"

namespace brix::system {
namespace {

// Fixed time in Unix seconds. Ages in the cases are subtracted from it and service_alerts writes
// the same value into the snapshot, so limits can be tested to the exact second.
constexpr std::int64_t kNow = 1'700'000'000;

// Takes the snapshot by value because it overwrites now_unix; a time set by a case would be lost.
// The alerts come back in the order the rules append them, and the tests rely on that order.
boost::json::array service_alerts(AlertSnapshot snapshot) {
    snapshot.now_unix = static_cast<std::uint64_t>(kNow);
    boost::json::array alerts;
    append_service_alerts(snapshot, alerts);
    return alerts;
}

// "code severity params" per alert; "-" for an alert without params.
std::vector<std::string> summaries(const boost::json::array& alerts) {
    std::vector<std::string> out;
    for (const auto& alert : alerts) {
        const auto& object = alert.as_object();
        // params may be absent, so it is looked up without throwing and a null result becomes "-".
        // code and severity go through at(), which throws if an alert lacks them.
        const auto* params = object.if_contains("params");
        out.push_back(std::string(object.at("code").as_string()) + " " +
                      std::string(object.at("severity").as_string()) + " " + (params ? json::to_text(*params) : "-"));
    }
    return out;
}

// An open link. With both counters left at 0 there are no frames to judge, so link(5) exercises
// the age rule alone.
AlertSnapshot link(std::uint64_t stale_secs, std::uint64_t ok = 0, std::uint64_t bad = 0) {
    return {.telemetry_running = true,
            .transport = {.open = true, .last_error = std::nullopt},
            .seconds_since_data = stale_secs,
            .frames_parsed_ok = ok,
            .frames_crc_failed = bad};
}
// The error time is fixed at 42 so that the expected text can name it. It comes out as a JSON
// number, while the other params in the table are strings.
AlertSnapshot closed_link(std::optional<std::string> error) {
    return {.telemetry_running = true,
            .transport = {.open = false, .last_error = std::move(error), .last_error_unix_s = 42}};
}
// With last at 0 the restart time counts as unknown, and last_restart_ago_secs is left out. A last
// beyond kNow is reported as 0 seconds ago, not as a negative age.
AlertSnapshot restarts(std::uint32_t count, std::uint64_t last = 0) {
    return {.supervisor_restart_count = count, .last_supervisor_restart_unix = last};
}
// The free space is in bytes. recording must be set, since low disk space raises nothing while no
// recording runs.
AlertSnapshot recording_with_free(std::uint64_t free) {
    return {.root_free_bytes = free, .recording = true};
}
// ago is in seconds; a negative value puts the stop ahead of the clock, so -30 means kNow + 30 and
// is reported as 0 minutes.
AlertSnapshot disk_stop_at(std::int64_t ago) {
    return {.auto_stop_disk_unix = kNow - ago};
}
// The time left is cap_mins * 60 - secs: with the default cap of 10 minutes, 480 seconds of
// recording leave 600 - 480 = 120. A cap of 0 means no limit, so nothing is about to end.
AlertSnapshot recording_for(std::int64_t secs, std::uint32_t cap_mins = 10) {
    return {.recording = true, .recording_started_at_unix = kNow - secs, .max_recording_mins = cap_mins};
}

struct ServiceCase {
    // Used as the test name by the generator at the end of the table, so it must be unique there
    // and hold only characters GoogleTest accepts, such as letters and digits.
    const char* name;
    AlertSnapshot snapshot;
    // The complete result in order. An empty list demands silence, so an extra alert fails a case
    // just as a missing one does.
    std::vector<std::string> expected;
};

class ServiceRules : public testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceRules, RaiseTheirAlerts) {
    EXPECT_EQ(summaries(service_alerts(GetParam().snapshot)), GetParam().expected);
}

// Many rows sit right beside a limit. Link age is quiet at 4 s and warns at 5. The error rate
// needs 200 frames: 189 + 10 = 199 is silent, 10 of 200 is 5.0% and warns, 30 of 200 is 15.0% and
// is critical. Three restarts warn, four are critical. An automatic stop is shown at 599 s, as 599
// / 60 = 9 whole minutes, and gone at 600. The duration cap warns with 120 s left, but not with
// 121 and not once the cap is reached.
INSTANTIATE_TEST_SUITE_P(
    Readings, ServiceRules,
    testing::Values(
        // A closed link skips the age and error-rate rules, with or without an error text.
        ServiceCase{"ClosedLinkWithBlankError",
                    [] {
                        // Blanks alone count as no error text, so the open-failed alert stays away
                        // too. On an open link the age of 99 s would be critical.
                        auto s = closed_link("   ");
                        s.seconds_since_data = 99;
                        s.frames_crc_failed = 100;
                        return s;
                    }(),
                    {}},
        ServiceCase{"ClosedLinkWithoutError", closed_link(std::nullopt), {}},
        ServiceCase{"ClosedLinkWithError",
                    closed_link(" /dev/ttyACM0: No such file or directory\n"),
                    {R"(telemetry_transport_open_failed warn {"last_error":"/dev/ttyACM0: No such file or directory",)"
                     R"("last_error_unix_s":42})"}},
        ServiceCase{"TelemetryStopped",
                    [] {
                        // With telemetry running, a closed link with an error text raises an
                        // alert; clearing this one flag silences it.
                        auto s = closed_link("gone");
                        s.telemetry_running = false;
                        return s;
                    }(),
                    {}},
        ServiceCase{"Fresh4", link(4), {}},
        ServiceCase{"Stale5", link(5), {R"(telemetry_stale warn {"stale_for_secs":"5"})"}},
        ServiceCase{"Stale30", link(30), {R"(telemetry_stale critical {"stale_for_secs":"30"})"}},
        ServiceCase{"TooFewFrames", link(0, 189, 10), {}},
        ServiceCase{
            "FivePercent", link(0, 190, 10), {R"(mavlink_parse_errors warn {"bad":"10","pct":"5.0","total":"200"})"}},
        ServiceCase{"FifteenPercent",
                    link(0, 170, 30),
                    {R"(mavlink_parse_errors critical {"bad":"30","pct":"15.0","total":"200"})"}},
        ServiceCase{"NoBadFrames", link(0, 5000, 0), {}},
        // The total holds at the largest value instead of wrapping.
        ServiceCase{"SaturatedTotal", link(0, std::numeric_limits<std::uint64_t>::max() - 5, 10), {}},
        ServiceCase{"StaleAndErrors",
                    link(7, 100, 100),
                    {R"(telemetry_stale warn {"stale_for_secs":"7"})",
                     R"(mavlink_parse_errors critical {"bad":"100","pct":"50.0","total":"200"})"}},
        ServiceCase{"ThreeRestarts",
                    restarts(3, kNow - 12),
                    {R"(camera_supervisor_restart warn {"count":"3","last_restart_ago_secs":"12"})"}},
        ServiceCase{"FourRestarts", restarts(4), {R"(camera_supervisor_restart critical {"count":"4"})"}},
        ServiceCase{"RestartInTheFuture",
                    restarts(1, kNow + 50),
                    {R"(camera_supervisor_restart warn {"count":"1","last_restart_ago_secs":"0"})"}},
        ServiceCase{"Recording150MiB",
                    recording_with_free(150 * 1024 * 1024),
                    {R"(recording_low_disk_stop_now critical {"free":"150 MB"})"}},
        ServiceCase{"Recording512KiB",
                    recording_with_free(512 * 1024),
                    {R"(recording_low_disk_stop_now critical {"free":"512 KB"})"}},
        ServiceCase{"RecordingAtTheFloor", recording_with_free(200 * 1024 * 1024), {}},
        ServiceCase{"NotRecordingLowDisk", AlertSnapshot{.root_free_bytes = 1024}, {}},
        ServiceCase{"DiskStop599sAgo", disk_stop_at(599), {R"(recording_auto_stopped_disk warn {"mins":"9"})"}},
        ServiceCase{"DiskStop600sAgo", disk_stop_at(600), {}},
        ServiceCase{"DiskStopInTheFuture", disk_stop_at(-30), {R"(recording_auto_stopped_disk warn {"mins":"0"})"}},
        ServiceCase{
            "DurationAndInterruptStops",
            AlertSnapshot{.auto_stop_duration_unix = kNow - 61, .recording_interrupted_unix = kNow - 120},
            {R"(recording_auto_stopped_duration warn {"mins":"1"})", R"(recording_interrupted critical {"mins":"2"})"}},
        ServiceCase{"NoStopTimes", AlertSnapshot{.auto_stop_disk_unix = -5}, {}},
        ServiceCase{"Cap120sLeft", recording_for(480), {R"(recording_duration_ending_soon warn {"secs":"120"})"}},
        ServiceCase{"Cap121sLeft", recording_for(479), {}}, ServiceCase{"CapReached", recording_for(600), {}},
        ServiceCase{"CapPassed", recording_for(900), {}}, ServiceCase{"NoCap", recording_for(599, 0), {}},
        ServiceCase{"NoStartTime", AlertSnapshot{.recording = true, .max_recording_mins = 1}, {}},
        ServiceCase{
            "CapWithoutRecording", AlertSnapshot{.recording_started_at_unix = kNow - 30, .max_recording_mins = 1}, {}}),
    [](const testing::TestParamInfo<ServiceCase>& param_info) { return param_info.param.name; });

// The table leaves message out, so the sentences are compared here, including the numbers written
// into them.
TEST(ServiceMessages, FillInTheirValues) {
    const auto alerts = service_alerts(link(0, 170, 30));
    EXPECT_EQ(alerts[0].at("message"),
              "MAVLink parser rejecting 15.0% of frames (30 bad / 200 total). Check baud rate, cable shielding, and "
              "ground.");
    EXPECT_EQ(service_alerts(closed_link("refused"))[0].at("message"),
              "Telemetry is running but the MAVLink transport is not open: refused. Check the selected serial/UDP "
              "connection.");
    // The restart count selects the wording as well as the severity: 5 gets the text with likely
    // causes, 2 the short one.
    EXPECT_EQ(service_alerts(restarts(5))[0].at("message"),
              "Camera pipeline supervisor has auto-restarted 5 times since boot. Cable / overheat / underpowered "
              "sensor likely.");
    EXPECT_EQ(service_alerts(restarts(2))[0].at("message"),
              "Camera pipeline supervisor auto-restarted 2 time(s) this boot.");
    // 10 min * 60 - 500 s = 100 s left.
    EXPECT_EQ(service_alerts(recording_for(500))[0].at("message"),
              "Recording will auto-stop in 100 s at the configured duration cap. Stop manually now if you want a "
              "cleaner cut, or raise the cap to keep going.");
    // Minutes are rounded down: 130 / 60 gives 2.
    EXPECT_EQ(service_alerts(disk_stop_at(130))[0].at("message"),
              "Recording was auto-stopped 2 min ago — disk free fell below the 100 MiB floor. The clip was finalised "
              "safely; free some space and start a new recording when ready.");
}

// A marker raises its alert by being present. Its text, if there is one, becomes params.detail;
// without text the params key is dropped entirely instead of holding an empty value.
TEST(MarkerAlerts, CarryTheTextOrNoParamsAtAll) {
    const auto alerts = service_alerts({.vantor_panic_disabled = MarkerFile{"tick panic x3"},
                                        .boot_fs_ro = MarkerFile{std::nullopt},
                                        .telemetry_uart_reboot_required = MarkerFile{"uart moved"}});
    // Must stop the test on a mismatch, because the lines below index up to element 2.
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(json::to_text(alerts[0]),
              R"({"code":"vantor_self_disabled","message":"Vantor guidance has disabled itself after repeated tick )"
              R"(panics. Inspect /var/lib/brix/.vantor-panic-disabled for the last failure, then remove the marker )"
              R"(and restart brix.service.","params":{"detail":"tick panic x3"},"severity":"critical"})");
    EXPECT_EQ(json::to_text(alerts[1]),
              R"({"code":"boot_fs_ro","message":"/boot/firmware stuck read-only — sensor-override Save will fail. )"
              R"(Usually fixed by a reboot (wave 42 fsck); if not, fsck.vfat -a from an external host.",)"
              R"("severity":"critical"})");
    EXPECT_EQ(summaries(alerts)[2], R"(telemetry_uart_reboot_required warn {"detail":"uart moved"})");
    EXPECT_TRUE(service_alerts({}).empty());
}

// status has to be valid JSON, since parse throws otherwise. A negative age places the poll after
// kNow.
AlertSnapshot dish(std::string_view status, std::int64_t age) {
    return {.dish = starlink::CachedDishStatus{.endpoints_key = "k",
                                               .status = boost::json::parse(status),
                                               .polled_at_unix = static_cast<std::uint64_t>(kNow - age)}};
}

// Items are gathered from the strings in critical_alerts and from recommendations of critical
// severity. Here the number 7 and the "warn" entry are skipped, motors_stuck is named by both
// sources but listed once, and it sorts ahead of thermal_shutdown although the input has it last.
TEST(DishAlert, ListsCriticalItemsOnceInByteOrderWhileFresh) {
    constexpr std::string_view kStatus =
        R"({"critical_alerts": ["thermal_shutdown", 7, "motors_stuck"],
            "recommendations": [{"severity": "critical", "title": "motors_stuck"},
                                {"severity": "warn", "title": "obstructed"}],
            "summary": {"mobility_class": "STATIONARY", "disablement_code": 3, "outage_cause": "NO_SCHEDULE"}})";
    const auto alerts = service_alerts(dish(kStatus, 60));
    ASSERT_EQ(alerts.size(), 1u);
    // disablement reads "unknown" because disablement_code is the number 3; only the summary's
    // string values are carried over.
    EXPECT_EQ(json::to_text(alerts[0]),
              R"({"code":"starlink_critical","message":"Starlink reports critical conditions: motors_stuck, )"
              R"(thermal_shutdown. Open Network -> Starlink diagnostics.","params":{"age_secs":"60",)"
              R"("disablement":"unknown","items":"motors_stuck, thermal_shutdown","mobility":"STATIONARY",)"
              R"("outage":"NO_SCHEDULE"},"severity":"critical"})");
    // A status is still fresh at 60 s, and one second more drops the alert.
    EXPECT_TRUE(service_alerts(dish(kStatus, 61)).empty());

    // A poll time ahead of the clock counts as age 0; a missing summary reads "unknown" throughout.
    const auto ahead = service_alerts(dish(R"({"recommendations": [{"severity": "critical", "code": "C"}]})", -5));
    // This recommendation has no title, so its code names the item.
    EXPECT_EQ(summaries(ahead),
              (std::vector<std::string>{R"(starlink_critical critical {"age_secs":"0","disablement":"unknown",)"
                                        R"("items":"C","mobility":"unknown","outage":"unknown"})"}));
    // No item can be drawn from an empty list, from a string or object where an array belongs, or
    // from a root that is no object. Each must end in silence and not in an exception.
    for (const auto* quiet :
         {R"({"critical_alerts": []})", R"({"critical_alerts": "x", "recommendations": {}})", R"(["not an object"])"}) {
        EXPECT_TRUE(service_alerts(dish(quiet, 0)).empty()) << quiet;
    }
}

}  // namespace
}  // namespace brix::system
