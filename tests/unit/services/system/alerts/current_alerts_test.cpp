/*
 * Runs a whole alerts request: current_alerts() reads the probes and services in the sources,
 * applies the rules, updates the first-seen record and the history, and returns the ordered list.
 * The tests set up the device through fake program output, files under a temporary root and the
 * dish cache, then ask for an answer and look at its text or at the history. The record and the
 * history outlive a request, so what one answer saw affects the next.
 */
#include "services/system/alerts/current_alerts.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "json/json_text.hpp"
#include "services/camera/camera_service.hpp"
#include "services/dish/dish_status_cache.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "support/fake_helpers.hpp"
#include "support/manual_clock.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::system {
namespace {

using namespace std::chrono_literals;

// The route's work over real services on a device tree, fake vcgencmd and df, and a clock the
// test moves.
class CurrentAlerts : public testing::Test {
protected:
    // The starting state raises no alert: no throttle bits and 10 GiB free. The body runs after
    // all members are built, so ZUB_ARCH is seen only by code that reads it later.
    CurrentAlerts() : fakes_({"vcgencmd", "df"}) {
        env_.set("ZUB_ARCH", "aarch64");
        mask("0x0");
        free_bytes(10ull << 30);
    }

    void mask(std::string_view word) const { fakes_.set_stdout("vcgencmd", "throttled=" + std::string(word) + "\n"); }
    // Imitates df's two lines, a header and then size and available bytes, in the column order
    // that the call asks for.
    void free_bytes(std::uint64_t bytes) const {
        fakes_.set_stdout("df", "     1B-blocks        Avail\n 31000000000 " + std::to_string(bytes) + "\n");
    }
    void temperature(std::string_view millidegrees) const {
        root_.write("sys/class/thermal/thermal_zone0/temp", millidegrees);
    }
    // Taken from the same manual clock as the sources, so expected times match exactly until a
    // test advances it.
    std::uint64_t now() const { return unix_seconds(clock_.system_now()); }

    std::string answer() { return json::to_text(current_alerts(sources_, first_seen_, history_)); }

    // Members are built in the order declared: the paths need the root, the services need the
    // clock and paths, and sources_ needs all of those. Moving one below its user would hand out
    // something not yet built.
    test::TempDir root_;
    test::ScopedEnv env_;
    test::FakeHelpers fakes_;
    test::ManualClock clock_;
    Paths paths_{root_.path()};
    // The data directory on the root file system: one disk to watch, as on a single-partition card.
    HostProbes probes_{paths_, "/proc", "/", clock_, 2s};
    telemetry::TelemetryService telemetry_{clock_};
    camera::CameraService camera_{clock_, paths_};
    starlink::DishStatusCache dish_;
    std::shared_ptr<Database> database_ = test::open_migrated_database(root_ / "zub.db");
    AlertSources sources_{.probes = probes_,
                          .database = *database_,
                          .telemetry = telemetry_,
                          .camera = camera_,
                          .dish_status = dish_,
                          .paths = paths_,
                          .clock = clock_};
    // Kept apart from the sources and passed to each request, as the history is; together they are
    // the memory between answers.
    ThrottleFirstSeen first_seen_;
    AlertHistory history_;
};

TEST_F(CurrentAlerts, NothingToReportStillClearsTheHistory) {
    mask("0x4");
    EXPECT_EQ(boost::json::parse(answer()).at(0).at("code"), "throttling_now");
    // The history must be told about the empty list as well; otherwise throttling_now would stay
    // active after it had gone.
    mask("0x0");
    EXPECT_EQ(answer(), "[]");
    const auto events = history_.list();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].cleared_unix, static_cast<std::int64_t>(now()));
}

TEST_F(CurrentAlerts, AnswerIsOrderedWhileTheHistorySeesEverything) {
    // 0x50005 has bits 0, 2, 16 and 18 set. The two current bits each raise an alert, and the two
    // past ones add nothing beside them. 83000 millidegrees is 83 °C, over the critical 82, and
    // 150 MiB lies between the 100 and 500 MiB disk limits.
    mask("0x50005");
    temperature("83000\n");
    free_bytes(150ull << 20);
    // An empty file is enough: its presence raises the alert, not its content.
    root_.write("var/lib/brix/.boot-fs-ro", "");
    const auto alerts = boost::json::parse(answer()).as_array();
    std::vector<std::string> codes;
    for (const auto& alert : alerts) codes.emplace_back(alert.at("code").as_string());
    // Four critical alerts in code order, then the single warning, although "disk_low" would sort
    // before "throttling_now" by code alone.
    EXPECT_EQ(codes, (std::vector<std::string>{"boot_fs_ro", "cpu_temp_critical", "throttling_now", "under_voltage_now",
                                               "disk_low"}));
    // boot_fs_ro has no values to fill in, so the key is absent altogether, not empty.
    EXPECT_EQ(json::to_text(alerts[0]).find("params"), std::string::npos);
    EXPECT_EQ(history_.list().size(), 5u);
    // One run of each program per request, in this order of rules.
    EXPECT_EQ(fakes_.calls("vcgencmd"), (std::vector<std::vector<std::string>>{{"get_throttled"}}));
    EXPECT_EQ(fakes_.calls("df"), (std::vector<std::vector<std::string>>{{"-B1", "--output=size,avail", "/"}}));
}

// The bit is seen at 0, clear at 10 and set again at 30 seconds. The age is then 30, not 0,
// because the clear answer in between does not reset the record.
TEST_F(CurrentAlerts, AgesCountFromTheFirstRequestThatSawTheBit) {
    mask("0x1");
    EXPECT_EQ(boost::json::parse(answer()).at(0).at("params").at("age_secs"), "0");
    clock_.advance(10s);
    mask("0x0");
    EXPECT_EQ(answer(), "[]");
    clock_.advance(20s);
    mask("0x1");
    EXPECT_EQ(boost::json::parse(answer()).at(0).at("params").at("age_secs"), "30");
    // Each new sources object starts afresh; so does a fresh first-seen record.
    ThrottleFirstSeen fresh;
    EXPECT_EQ(current_alerts(sources_, fresh, history_).at(0).at("params").at("age_secs"), "0");
}

// With both programs exiting with 1, the request still succeeds and the card's file is still
// evaluated. Being first in the answer, its alert also shows that the failures raised no critical
// alert sorting ahead of it.
TEST_F(CurrentAlerts, FailedProbesCostOnlyTheirOwnAlerts) {
    fakes_.set_exit("vcgencmd", 1);
    fakes_.set_exit("df", 1);
    root_.write("sys/block/mmcblk0/device/preeol_info", "0x03\n");
    EXPECT_EQ(boost::json::parse(answer()).at(0).at("code"), "sd_card_pre_eol");
}

TEST_F(CurrentAlerts, TheDishCacheFeedsItsRule) {
    // The status goes straight into the cache, so no dish has to answer. The age is the request's
    // time minus polled_at_unix, here 5 seconds.
    dish_.store({.endpoints_key = "192.168.100.1:9200",
                 .status = boost::json::parse(R"({"critical_alerts":["thermal_throttle"]})"),
                 .polled_at_unix = now() - 5});
    const auto alerts = boost::json::parse(answer());
    EXPECT_EQ(alerts.at(0).at("code"), "starlink_critical");
    EXPECT_EQ(alerts.at(0).at("params").at("age_secs"), "5");
}

}  // namespace
}  // namespace brix::system
