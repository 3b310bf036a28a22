// The alerts and their history over HTTP, with fake vcgencmd and df first on PATH, a device tree
// under the fixture's sysroot, and the real telemetry and camera services.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <fstream>
#include <sstream>

#include "app_log/app_logger.hpp"
#include "db/database.hpp"
#include "json/json_text.hpp"
#include "services/system/alerts/alert_history.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

// Asks for the alerts while a test changes what the device seems to report, and follows how they
// pass into the history. A request for the alerts runs the fake commands and looks at the
// temperature, the marker files and the telemetry state. What it finds goes into the history, and
// an alert that a later request no longer finds gets its cleared time there. The order of requests
// therefore matters: a test must ask for the alerts before it can expect anything in the history.
class SystemAlertsTest : public ::testing::Test {
protected:
    SystemAlertsTest() : fakes_({"vcgencmd", "df"}) {
        env_.set("ZUB_ARCH", "aarch64");
        fakes_.use_script("vcgencmd", "timed-helper");
        fakes_.use_script("df", "timed-helper");
        // A healthy device to start with: no throttle bits here and 20 GB free below, so the list
        // stays empty until a test changes a reading.
        fakes_.set_stdout("vcgencmd", "throttled=0x0\n");
        fakes_.set_stdout("df", "     1B-blocks        Avail\n31000000000 20000000000\n");
    }

    // "name start" / "name end" lines of the fakes, in the order they happened.
    std::vector<std::string> timeline() const {
        // If no fake has run yet there is no file to read, the loop ends at once and the result is
        // empty.
        std::ifstream in(fakes_.bin_dir().parent_path() / "state" / "timeline");
        std::vector<std::string> steps;
        // The third field is read to keep the fields in step and then dropped, since times differ
        // from run to run.
        std::string name, step, at;
        while (in >> name >> step >> at) steps.push_back(name + " " + step);
        return steps;
    }

    std::int64_t log_rows() const {
        // Writes out queued lines first, so that the count includes what the last request logged.
        app_.services().app_log->flush();
        return app_.services().database->lock()->execAndGet("SELECT COUNT(*) FROM system_logs").getInt64();
    }

    test::ScopedEnv env_;
    test::FakeHelpers fakes_;
    test::AppFixture app_;
};

TEST_F(SystemAlertsTest, TheGateRefusesAnonymousCallersFirst) {
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/api/system/alerts"},
                                                          {"GET", "/api/system/alerts/history"},
                                                          {"DELETE", "/api/system/alerts/history"}}) {
        SCOPED_TRACE(method + " " + path);
        const auto reply = app_.call({.method = method, .target = path});
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, "Missing or invalid Authorization header");
    }
    // The refused requests did not get as far as reading the device.
    EXPECT_TRUE(fakes_.calls("vcgencmd").empty());
}

TEST_F(SystemAlertsTest, AnswersTheExactAlertsInOrderForAnyRole) {
    fakes_.set_stdout("vcgencmd", "throttled=0x50005\n");
    // 157286400 bytes are 150 x 1024 x 1024, shown as "150 MB" in the alert.
    fakes_.set_stdout("df", "     1B-blocks        Avail\n31000000000 157286400\n");
    // The kernel gives thousandths of a degree. 82500 is shown as 82, so the fraction is dropped
    // and not rounded up.
    app_.data().write("sysroot/sys/class/thermal/thermal_zone0/temp", "82500\n");
    // The blanks and the newline around the text are trimmed before it becomes the "detail"
    // parameter.
    app_.data().write("sysroot/var/lib/brix/.telemetry-uart-reboot-required", "  uart moved to ttyAMA0\n");
    // The markers sit at the device's fixed place, not in the data directory.
    app_.data().write(".boot-fs-ro", "not here");
    auto& telemetry = *app_.services().telemetry;
    telemetry::TelemetryConfig config;
    config.connection_type = "serial";
    // No such device exists. start still returns true, and the failed open shows up later in
    // last_error, which is why the test waits for it.
    config.serial_port = "/dev/brix-test-missing-uart";
    config.baud_rate = 57600;
    ASSERT_TRUE(telemetry.start(config, {}));
    ASSERT_TRUE(test::eventually([&] { return telemetry.transport_status().last_error.has_value(); }));
    // The expected JSON needs this time, and the test cannot work it out beforehand.
    const auto failed_at = telemetry.transport_status().last_error_unix_s;

    const auto reply = app_.call_as(test::readonly_claims(app_), {.target = "/api/system/alerts"});
    // Stopped after the reply, because the alert is about telemetry that is running, and before
    // the first ASSERT, so that a failure there does not skip it.
    telemetry.stop();
    ASSERT_EQ(reply.status, 200);
    // The critical alerts come before the warnings. The high bits of 0x50005 add no alert beside
    // the two for the present state, and the .boot-fs-ro file in the data directory adds none
    // either.
    EXPECT_EQ(reply.body,
              R"({"alerts":[)"
              R"({"code":"cpu_temp_critical","message":"CPU temperature 82 °C — kernel is throttling. Check case )"
              R"(airflow / heatsink seating; the pipeline will drop frames under sustained load.",)"
              R"("params":{"c":"82"},"severity":"critical"},)"
              R"({"code":"throttling_now","message":"CPU is being thermally / electrically throttled right now — )"
              R"(pipeline will drop frames.","params":{"age_secs":"0","mask":"0x50005"},"severity":"critical"},)"
              R"({"code":"under_voltage_now","message":"Under-voltage ACTIVE — supply sagging below 4.63 V right )"
              R"(now. Pipeline / network may glitch. Swap to a 5 V / 5 A PSU.","params":{"age_secs":"0",)"
              R"("mask":"0x50005"},"severity":"critical"},)"
              R"({"code":"disk_low","message":"Root filesystem has 150 MB free — ~5 min of recording at default )"
              R"(3 Mbps. Plan to trim old clips soon.","params":{"free":"150 MB","mins":"5"},"severity":"warn"},)"
              R"({"code":"telemetry_transport_open_failed","message":"Telemetry is running but the MAVLink )"
              R"(transport is not open: /dev/brix-test-missing-uart: No such file or directory. Check the )"
              R"(selected serial/UDP connection.","params":{"last_error":"/dev/brix-test-missing-uart: No such )"
              R"(file or directory","last_error_unix_s":)" +
                  std::to_string(failed_at) +
                  R"(},"severity":"warn"},)"
                  R"({"code":"telemetry_uart_reboot_required","message":"Telemetry UART boot config changed. )"
                  R"(Reboot once before Serial Scan can reliably show /dev/serial0, /dev/ttyS0, /dev/ttyAMA0, or )"
                  R"(/dev/ttyS4. For Holybro CM4 carriers, keep the RPI/EMMC USB switch in EMMC for normal ZubOS )"
                  R"(operation.","params":{"detail":"uart moved to ttyAMA0"},"severity":"warn"}]})");
    EXPECT_EQ(fakes_.calls("df"), (std::vector<std::vector<std::string>>{{"-B1", "--output=size,avail", "/"}}));

    const auto history = app_.call_as(test::readonly_claims(app_), {.target = "/api/system/alerts/history"});
    ASSERT_EQ(history.status, 200);
    const auto events = boost::json::parse(history.body).at("events").as_array();
    // One event for each of the six alerts in the reply above.
    ASSERT_EQ(events.size(), 6u);
    std::vector<std::string> keys;
    for (const auto& member : events[0].as_object()) keys.emplace_back(member.key());
    // cleared_unix is present even while an alert lasts. It is then null, as the last check shows.
    EXPECT_EQ(keys, (std::vector<std::string>{"cleared_unix", "code", "first_seen_unix", "last_seen_unix", "message",
                                              "severity"}));
    for (const auto& event : events) EXPECT_EQ(event.at("cleared_unix"), nullptr);
}

TEST_F(SystemAlertsTest, EachRequestRunsTheThrottleWordBeforeDf) {
    ASSERT_EQ(app_.call_as(test::admin_claims(), {.target = "/api/system/alerts"}).body, R"({"alerts":[]})");
    ASSERT_EQ(app_.call_as(test::admin_claims(), {.target = "/api/system/alerts"}).status, 200);
    // Each command ends before the next one starts, so the two do not overlap. The second request
    // runs both again, so readings are not kept between requests.
    EXPECT_EQ(timeline(), (std::vector<std::string>{"vcgencmd start", "vcgencmd end", "df start", "df end",
                                                    "vcgencmd start", "vcgencmd end", "df start", "df end"}));
}

TEST_F(SystemAlertsTest, HistoryClearsForAdminsOnlyAndLeavesNoTrace) {
    EXPECT_EQ(app_.call_as(test::admin_claims(), {.target = "/api/system/alerts/history"}).body, R"({"events":[]})");
    // 0x4 has bit 2 alone, which raises one alert. The next reading of 0x0 makes the second
    // request close it.
    fakes_.set_stdout("vcgencmd", "throttled=0x4\n");
    ASSERT_EQ(app_.call_as(test::admin_claims(), {.target = "/api/system/alerts"}).status, 200);
    fakes_.set_stdout("vcgencmd", "throttled=0x0\n");
    ASSERT_EQ(app_.call_as(test::admin_claims(), {.target = "/api/system/alerts"}).status, 200);
    const auto before = app_.call_as(test::admin_claims(), {.target = "/api/system/alerts/history"}).body;
    // The closed alert stays in the history, with a number in place of the null.
    const auto cleared = boost::json::parse(before).at("events").at(0);
    EXPECT_EQ(cleared.at("code"), "throttling_now");
    EXPECT_TRUE(cleared.at("cleared_unix").is_int64());

    const auto refused =
        app_.call_as(test::readonly_claims(app_), {.method = "DELETE", .target = "/api/system/alerts/history"});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"Admin access required"})");
    // Compared as whole text: the refused delete changed nothing, and neither did reading the
    // history.
    EXPECT_EQ(app_.call_as(test::admin_claims(), {.target = "/api/system/alerts/history"}).body, before);

    // Counted just before the delete, so lines logged earlier in the test do not matter. The
    // second count flushes again and would find a line the delete had queued.
    const auto logged = log_rows();
    const auto done = app_.call_as(test::admin_claims(), {.method = "DELETE", .target = "/api/system/alerts/history"});
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, R"({"status":"cleared"})");
    EXPECT_EQ(app_.call_as(test::admin_claims(), {.target = "/api/system/alerts/history"}).body, R"({"events":[]})");
    EXPECT_EQ(log_rows(), logged);
    EXPECT_TRUE(test::audit_rows(*app_.services().database).empty());
}

}  // namespace
}  // namespace brix
