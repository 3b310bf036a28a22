// The device routes over HTTP: access, key order, fallbacks and the shared collection.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <thread>
#include <vector>

#include "db/database.hpp"
#include "json/json_text.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

// Runs the device routes through an in-process app while fake command-line tools and files under a
// test sysroot decide what the routes find. Each test sets the output, exit code or delay of a
// fake, sends a request under chosen claims, and compares the JSON with literals. The constructor
// body runs after all members exist, so the architecture and the hostname output are set once the
// app is already built. Members are destroyed in reverse order, so the app goes before the fakes
// and the environment it uses.
class SystemRoutesTest : public ::testing::Test {
protected:
    SystemRoutesTest() : fakes_({"hostname", "vcgencmd", "gst-inspect-1.0", "vainfo"}) {
        env_.set("ZUB_ARCH", "aarch64");
        fakes_.set_stdout("hostname", "10.1.2.3 fd00::5\n");
    }

    test::ScopedEnv env_;
    test::FakeHelpers fakes_;
    test::AppFixture app_;
};

// A parsed object keeps its members in the order of the text, so the result shows the order in
// which the server wrote them.
std::vector<std::string> keys_of(const std::string& body) {
    std::vector<std::string> keys;
    const auto parsed = boost::json::parse(body);
    for (const auto& member : parsed.as_object()) keys.emplace_back(member.key());
    return keys;
}

// Each path is asked without a session; the refusal is plain text, so the body is compared whole
// and not parsed.
TEST_F(SystemRoutesTest, TheGateRefusesAnonymousCallersFirst) {
    for (const auto* path :
         {"/api/system/info", "/api/system/load-history", "/api/system/power-status", "/api/system/acceleration"}) {
        SCOPED_TRACE(path);
        const auto reply = app_.get(path);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, "Missing or invalid Authorization header");
    }
}

TEST_F(SystemRoutesTest, InfoKeysComeInByteOrder) {
    const auto reply = app_.call_as(test::readonly_claims(app_), {.target = "/api/system/info"});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(keys_of(reply.body),
              (std::vector<std::string>{"arch", "backup_enabled", "cpu_usage", "data_disk_total", "data_disk_used",
                                        "disk_total", "disk_used", "hardware_model", "has_hw_hevc_decode", "hostname",
                                        "ip_address", "kernel_version", "last_backup_at", "memory_total", "memory_used",
                                        "next_backup_at", "power", "temperature", "uptime"}));
    const auto info = boost::json::parse(reply.body).as_object();
    EXPECT_EQ(info.at("arch"), "aarch64");
    EXPECT_EQ(info.at("ip_address"), "10.1.2.3");
    EXPECT_EQ(info.at("backup_enabled"), true);
    // Values that are not known are sent as null and not left out: at() would throw on a missing
    // key.
    EXPECT_EQ(info.at("last_backup_at"), nullptr);
    EXPECT_EQ(info.at("next_backup_at"), nullptr);
    EXPECT_EQ(info.at("temperature"), nullptr);
    EXPECT_GT(info.at("memory_total").to_number<double>(), 0);     // the machine's own /proc
    EXPECT_GT(info.at("data_disk_total").to_number<double>(), 0);  // the data directory's file system
    EXPECT_EQ(keys_of(json::to_text(info.at("power"))).front(), "accuracy");
}

TEST_F(SystemRoutesTest, InfoGoesOnWithoutACameraConfiguration) {
    // With the row gone the power estimate has no camera settings to work from. The request must
    // still answer 200, with a null estimate and a source text that gives the reason.
    app_.services().database->lock()->exec("DELETE FROM camera_config");
    const auto reply = app_.call_as(test::admin_claims(), {.target = "/api/system/info"});
    ASSERT_EQ(reply.status, 200);
    const auto power = boost::json::parse(reply.body).at("power");
    EXPECT_EQ(power.at("camera_estimate_source"), "camera config unavailable");
    EXPECT_EQ(power.at("camera_estimate_w"), nullptr);
}

TEST_F(SystemRoutesTest, SixteenPollersShareOneCollection) {
    // The one-second delay keeps a collection running long enough for other requests to join it.
    fakes_.set_sleep("hostname", 1);
    std::vector<int> statuses(16);
    {
        // The threads join when this block closes, so every status is written before the loop
        // below reads it. Each thread writes only its own element, and the index is captured by
        // value because the loop goes on changing it.
        std::vector<std::jthread> pollers;
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            pollers.emplace_back(
                [&, i] { statuses[i] = app_.call_as(test::admin_claims(), {.target = "/api/system/info"}).status; });
        }
    }
    for (const int status : statuses) EXPECT_EQ(status, 200);
    // The test server's pool runs four handlers at once: one collection serves each such wave,
    // never one per request.
    EXPECT_LE(fakes_.calls("hostname").size(), 4u);
}

// The body is compared whole, so the two constants are pinned too: 1200 samples at 3 seconds each
// cover 3600 seconds, one hour.
TEST_F(SystemRoutesTest, LoadHistoryStartsEmpty) {
    const auto reply = app_.call_as(test::readonly_claims(app_), {.target = "/api/system/load-history"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ring_capacity":1200,"samples":[],"tick_secs":3})");
}

TEST_F(SystemRoutesTest, PowerStatusReportsTheMaskAndTheCard) {
    // 0x50000 is 65536 + 262144 = 327680, bits 16 and 18. These are the "occurred" flags for
    // under-voltage and throttling; the low bits are clear, so both "now" flags are false.
    fakes_.set_stdout("vcgencmd", "throttled=0x50000\n");
    // The kernel gives the size in 512-byte sectors: 2097152 * 512 is 1073741824 bytes, hence 1.0
    // GiB.
    app_.data().write("sysroot/sys/block/mmcblk0/size", "2097152\n");
    // Each life-time step stands for ten percent of wear, so 0x01 and 0x02 become 10 and 20.
    app_.data().write("sysroot/sys/block/mmcblk0/device/life_time", "0x01 0x02\n");
    app_.data().write("sysroot/sys/block/mmcblk0/device/name", "SC32G\n");
    const auto reply = app_.call_as(test::readonly_claims(app_), {.target = "/api/system/power-status"});
    EXPECT_EQ(reply.status, 200);
    // Only the name file was written for the card, so its type, date and manufacturer fields are
    // null. The warning is false here, but null in the next test, where there is no card.
    EXPECT_EQ(reply.body,
              R"({"sd_card":{"capacity_gib":1.0,"card_type":null,"date":null,"manfid":null,"name":"SC32G"},)"
              R"("sd_preeol_warning":false,"sd_wear_pct_a":10,"sd_wear_pct_b":20,"throttled_mask":327680,)"
              R"("throttling_now":false,"throttling_occurred":true,"under_voltage_now":false,)"
              R"("under_voltage_occurred":true})");
    EXPECT_EQ(fakes_.calls("vcgencmd"), (std::vector<std::vector<std::string>>{{"get_throttled"}}));
}

TEST_F(SystemRoutesTest, PowerStatusWithoutTheFirmwareTool) {
    // A failing tool leaves the mask null, yet the four flags are still sent as false.
    fakes_.set_exit("vcgencmd", 1);
    const auto reply = app_.call_as(test::admin_claims(), {.target = "/api/system/power-status"});
    EXPECT_EQ(reply.body, R"({"sd_card":null,"sd_preeol_warning":null,"sd_wear_pct_a":null,"sd_wear_pct_b":null,)"
                          R"("throttled_mask":null,"throttling_now":false,"throttling_occurred":false,)"
                          R"("under_voltage_now":false,"under_voltage_occurred":false})");
}

TEST_F(SystemRoutesTest, AccelerationAnswersTheReport) {
    // A failing gst-inspect-1.0 does not fail the request; it only makes webrtc_available false.
    fakes_.set_exit("gst-inspect-1.0", 1);
    const auto reply = app_.call_as(test::readonly_claims(app_), {.target = "/api/system/acceleration"});
    ASSERT_EQ(reply.status, 200);
    const auto report = boost::json::parse(reply.body);
    EXPECT_EQ(report.at("arch"), "aarch64");
    EXPECT_EQ(report.at("vaapi_driver_status"), "no_render_node");
    EXPECT_EQ(report.at("webrtc_available"), false);
}

}  // namespace
}  // namespace brix
