// GET /api/system/support-bundle over HTTP, with every program it runs faked: access and the
// limiter, key order, masking, the log tail, the telemetry block and the failures it survives.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "db/database.hpp"
#include "release_version.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

// Runs the real server with the host's programs replaced, so that the bundle's contents follow
// from the fakes and from the rows a test writes with exec. A test then fetches the bundle and
// inspects the parsed JSON.
class SupportBundle : public ::testing::Test {
protected:
    SupportBundle()
        : fakes_({"hostname", "vcgencmd", "gst-inspect-1.0", "vainfo", "df", "uname", "findmnt", "rpicam-hello",
                  "lspci", "systemctl", "dmesg"}) {
        env_.set("ZUB_ARCH", "aarch64");
        fakes_.set_stdout("hostname", "10.1.2.3\n");
        // A heading line, then total and available bytes; they return as total_bytes and
        // free_bytes of disk_root.
        fakes_.set_stdout("df", "     1B-blocks      Avail\n 64000000000 20000000000\n");
        fakes_.set_stdout("uname", "Linux zub 6.6.31 aarch64\n");
        fakes_.set_stdout("systemctl", "inactive\n");
        // Removes whatever was logged before the test body starts, so the log tail holds only rows
        // the test inserts itself.
        exec("DELETE FROM system_logs");
    }

    // What lock() returns lives only until the end of this statement, so the database is not held
    // while a later request is served.
    void exec(const std::string& sql) const { app_.services().database->lock()->exec(sql); }

    test::HttpReply bundle_as(const auth::Claims& claims) const {
        return app_.call_as(claims, {.target = "/api/system/support-bundle"});
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed reply
    // is still parsed. Each call counts toward the limit of five bundles a minute, so a test can
    // make at most five.
    boost::json::object bundle() const {
        const auto reply = bundle_as(test::admin_claims());
        EXPECT_EQ(reply.status, 200) << reply.body;
        return boost::json::parse(reply.body).as_object();
    }

    test::ScopedEnv env_;
    // Declared before app_, so the fakes are in place when the application is built and go away
    // after it.
    test::FakeHelpers fakes_;
    test::AppFixture app_;
};

// Every object, at every depth, lists its keys in ascending byte order.
void expect_sorted_keys(const boost::json::value& value, const std::string& where) {
    if (value.is_array()) {
        // The path grows with the descent, for instance ".logs_tail_300[].level", so a failure
        // tells which object is out of order.
        for (const auto& element : value.as_array()) expect_sorted_keys(element, where + "[]");
        return;
    }
    if (!value.is_object()) return;
    // Starting from the empty string works for every non-empty key, and the strict comparison
    // fails on equal neighbours as well as on wrong order.
    std::string previous;
    for (const auto& member : value.as_object()) {
        const std::string key(member.key());
        EXPECT_LT(previous, key) << where;
        previous = key;
        expect_sorted_keys(member.value(), where + "." + key);
    }
}

TEST_F(SupportBundle, EveryPartInByteOrder) {
    const auto reply = bundle_as(test::admin_claims());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    // Without this header a browser shows the JSON instead of saving it as a download.
    EXPECT_EQ(reply.header("Content-Disposition"), std::nullopt);
    // Boost.JSON keeps members in the order they were read, which is what lets the parsed value
    // stand for the order on the wire.
    const auto parsed = boost::json::parse(reply.body);
    expect_sorted_keys(parsed, "");

    const auto& bundle = parsed.as_object();
    std::vector<std::string> keys;
    for (const auto& member : bundle) keys.emplace_back(member.key());
    // The sorting check cannot notice a missing or an added member; this exact list does.
    EXPECT_EQ(keys, (std::vector<std::string>{"acceleration", "camera_config", "disk_root", "generated_at", "hint",
                                              "host_diag", "image_version", "logs_tail_300", "pipeline",
                                              "server_version", "system_info", "telemetry_status", "variant"}));
    EXPECT_EQ(bundle.at("hint"),
              "Paste this JSON into a bug report. SRT passphrase is masked; no secrets are included.");
    EXPECT_EQ(bundle.at("server_version"), BRIX_VERSION);
    EXPECT_EQ(bundle.at("image_version"), "");
    EXPECT_EQ(bundle.at("variant"), "standard");
    // The time carries an explicit UTC offset, not a "Z".
    EXPECT_TRUE(std::string(bundle.at("generated_at").as_string()).ends_with("+00:00"));
    EXPECT_EQ(boost::json::serialize(bundle.at("disk_root")),
              R"({"free_bytes":20000000000,"total_bytes":64000000000})");
    // Only the number of settings is fixed here, so adding or dropping a column in the answer
    // shows up as a failure.
    EXPECT_EQ(bundle.at("camera_config").as_object().size(), 50u);
    EXPECT_EQ(bundle.at("system_info").as_object().size(), 13u);
    // The fakes print a line feed after the address and after the uname text; neither may reach
    // the bundle.
    EXPECT_EQ(bundle.at("system_info").at("ip_address"), "10.1.2.3");
    EXPECT_EQ(bundle.at("host_diag").at("uname"), "Linux zub 6.6.31 aarch64");
    EXPECT_EQ(bundle.at("logs_tail_300"), boost::json::array());
    EXPECT_EQ(boost::json::serialize(bundle.at("pipeline")),
              R"({"osd_enabled":true,"recording":false,"running":false,"started_at_unix":0,)"
              R"("supervisor_restart_count":0})");

    const auto acceleration = app_.call_as(test::admin_claims(), {.target = "/api/system/acceleration"});
    // Objects compare equal whatever the order of their members, so the acceleration route need
    // not sort its keys as the bundle does.
    EXPECT_EQ(boost::json::parse(acceleration.body), bundle.at("acceleration"));
}

TEST_F(SupportBundle, FiveBundlesPerClientAddressAMinute) {
    // The refused viewer comes first and from the same address, yet five bundles still succeed
    // afterwards: a refusal for the role does not use up the allowance.
    const auto viewer = bundle_as(test::readonly_claims(app_));
    EXPECT_EQ(viewer.status, 403);
    EXPECT_EQ(viewer.body, R"({"error":"Admin access required"})");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bundle_as(test::admin_claims()).status, 200) << i;
    const auto sixth = bundle_as(test::admin_claims());
    // The limiter answers 403, not 429, so only the error text tells it apart from a missing role.
    EXPECT_EQ(sixth.status, 403);
    EXPECT_EQ(sixth.body, R"({"error":"rate limited"})");

    // Same administrator, but the connection comes from 127.0.0.2. It succeeds, so the count is
    // kept by address and not by user.
    test::HttpClient other(app_.port(), "127.0.0.1", "127.0.0.2");
    const auto elsewhere =
        other.send({.target = "/api/system/support-bundle",
                    .headers = {{"Authorization", "Bearer " + test::session_token(test::admin_claims())}}});
    EXPECT_EQ(elsewhere.status, 200);
}

TEST_F(SupportBundle, SecretsAreMasked) {
    // Secrets sit in three kinds of places: a column of their own, the user part and the token of
    // a URL, and the free text of a pipeline.
    exec(
        "UPDATE camera_config SET srt_passphrase = 'correct horse', "
        "rtsp_url = 'rtsp://admin:hunter2@[fd00::7]:8554/live?channel=1&token=abc', "
        "custom_pipeline = 'videotestsrc ! x264enc ! srtsink uri=srt://10.0.0.9:9000 passphrase=hunter22'");
    // The second message ends in the byte FF, which is not valid UTF-8; the CAST lets it into a
    // text column.
    exec(
        "INSERT INTO system_logs (level, source, message) VALUES "
        "('warn', 'camera', 'pipeline: srtsink passphrase=hunter22 latency=120'), "
        "('info', 'camera', CAST(X'6F6BFF' AS TEXT))");
    const auto parsed = bundle();
    const auto& camera = parsed.at("camera_config");
    EXPECT_EQ(camera.at("srt_passphrase"), "<masked>");
    // The user and password disappear altogether, while the bracketed host, the port and the
    // harmless parameter stay; of the token only the value is replaced.
    EXPECT_EQ(camera.at("rtsp_url"), "rtsp://[fd00::7]:8554/live?channel=1&token=<masked>");
    const auto text = boost::json::serialize(parsed);
    // "hunter2" is also the beginning of "hunter22", so this one search covers the URL, the
    // pipeline and the log line.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("correct horse"), std::string::npos);
    const auto& logs = parsed.at("logs_tail_300").as_array();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].at("message"), "ok\uFFFD");  // the same second: the later row first
    EXPECT_EQ(logs[1].at("level"), "warn");
    EXPECT_EQ(logs[1].at("category"), "camera");

    // An unset passphrase is not masked: NULL stays null and an empty text stays empty, so a
    // reader can tell that none was configured.
    for (const auto& [stored, written] :
         std::vector<std::pair<std::string, boost::json::value>>{{"NULL", nullptr}, {"''", ""}}) {
        exec("UPDATE camera_config SET srt_passphrase = " + stored + ", rtsp_url = 'rtsp://cam.local/s'");
        const auto unset = bundle();
        EXPECT_EQ(unset.at("camera_config").at("srt_passphrase"), written);
        EXPECT_EQ(unset.at("camera_config").at("rtsp_url"), "rtsp://cam.local/s");
    }
}

TEST_F(SupportBundle, TheNewest300LogLinesTiesByInsertion) {
    exec(
        "INSERT INTO system_logs (level, source, message, created_at) WITH RECURSIVE n(i) AS "
        "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
        "SELECT 'info', 'test', 'line ' || i, CASE WHEN i <= 150 THEN '2026-01-01 00:00:00' "
        "ELSE '2026-01-02 00:00:00' END FROM n");
    const auto parsed = bundle();
    const auto& logs = parsed.at("logs_tail_300").as_array();
    ASSERT_EQ(logs.size(), 300u);
    EXPECT_EQ(boost::json::serialize(logs.front()),
              R"({"category":"test","level":"info","message":"line 301","ts":"2026-01-02 00:00:00"})");
    EXPECT_EQ(logs[151].at("message"), "line 150");
    EXPECT_EQ(logs.back().at("message"), "line 2");
}

TEST_F(SupportBundle, TheSerialReportOnlyForTheExactSerialType) {
    app_.data().write("sysroot/dev/ttyAMA0", "");
    // The link's target is relative, so it resolves to the file beside it within the sysroot and
    // not to a device of the host.
    std::filesystem::create_symlink("ttyAMA0", app_.sysroot() / "dev/serial0");
    // The table admits only lower-case types; a row from elsewhere (a restored backup) might not.
    exec("PRAGMA ignore_check_constraints = ON");
    // The port is usable in both rounds; only the type differs, and "Serial" with a capital must
    // count as not serial.
    for (const auto* type : {"udp", "Serial"}) {
        exec(std::string("UPDATE telemetry_config SET connection_type = '") + type + "', serial_port = '/dev/serial0'");
        EXPECT_EQ(boost::json::serialize(bundle().at("telemetry_status").at("serial_device")),
                  R"({"mode":"not_serial"})")
            << type;
    }
    // Restored before the valid row is written, so that "serial" has to pass the table's own
    // check.
    exec("PRAGMA ignore_check_constraints = OFF");
    exec("UPDATE telemetry_config SET connection_type = 'serial', serial_port = '/dev/serial0'");
    const auto parsed = bundle();
    const auto& telemetry = parsed.at("telemetry_status");
    const auto& serial = telemetry.at("serial_device");
    EXPECT_EQ(serial.at("kind"), "symlink");
    // The resolved path is given as the device would see it, without the sysroot in front;
    // symlink_target is the raw text of the link.
    EXPECT_EQ(serial.at("resolved"), "/dev/ttyAMA0");
    EXPECT_EQ(serial.at("symlink_target"), "ttyAMA0");
    EXPECT_EQ(telemetry.at("config").at("connection_type"), "serial");
    std::vector<std::string> keys;
    for (const auto& member : telemetry.as_object()) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"config", "fc", "mavlink_tx", "parse", "running", "rx_bytes_per_sec",
                                              "rx_bytes_total", "seconds_since_data", "serial_device", "transport",
                                              "transport_reopen_count"}));
    EXPECT_EQ(telemetry.at("fc").as_object().size(), 11u);
}

TEST_F(SupportBundle, ADiskFailureIsReportedAMissingCameraRowIsNot) {
    // The bundle itself still succeeds, as bundle() expects 200; only the disk part turns into an
    // error object.
    fakes_.set_exit("df", 1);
    EXPECT_EQ(boost::json::serialize(bundle().at("disk_root")), R"({"error":"df exit 1"})");

    // Without the camera row there is no partial bundle: the whole request fails, and the reply
    // does not name the cause.
    exec("DELETE FROM camera_config");
    const auto reply = bundle_as(test::admin_claims());
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"error":"Internal server error"})");
}

}  // namespace
}  // namespace brix
