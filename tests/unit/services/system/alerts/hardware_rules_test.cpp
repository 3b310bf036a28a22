/*
 * Checks the rules that turn a snapshot of hardware readings into alerts with a code, severity,
 * message and params. A table covers the limits of each rule through code, severity and params,
 * and separate tests cover the message texts and the age of throttle bits.
 * append_hardware_alerts() works only from the snapshot and the first-seen record it is given, so
 * no device is needed. That record is the only state carried from one call to the next.
 */
#include "services/system/alerts/hardware_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_text.hpp"

namespace brix::system {
namespace {

// Must not be 0: at time 0 no first sighting is recorded, and the expected age_secs would be
// missing.
constexpr std::uint64_t kNow = 1'700'000'000;

// Each call starts with an empty first-seen record, so a throttle bit is always new here and its
// age is "0". Tests of growing ages have to keep a record of their own.
boost::json::array hardware_alerts(const AlertSnapshot& snapshot) {
    ThrottleFirstSeen first_seen;
    boost::json::array alerts;
    append_hardware_alerts(snapshot, first_seen, alerts);
    return alerts;
}

// "code severity params" per alert, params as written.
std::vector<std::string> summaries(const boost::json::array& alerts) {
    std::vector<std::string> out;
    for (const auto& alert : alerts) {
        const auto& object = alert.as_object();
        // at() throws when a key is missing, so this suits only alerts that have params.
        out.push_back(std::string(object.at("code").as_string()) + " " +
                      std::string(object.at("severity").as_string()) + " " + json::to_text(object.at("params")));
    }
    return out;
}

struct HardwareCase {
    const char* name;
    AlertSnapshot snapshot;
    std::vector<std::string> expected;
};

// Sets the time because throttle alerts carry an age. The snapshots below leave it out, since
// their alerts have none.
AlertSnapshot with_mask(std::uint32_t mask) {
    return {.throttled_mask = mask, .now_unix = kNow};
}
// Either estimate may be missing. The larger one counts, so 70 and 80 give "80", and with neither
// present a pre-end-of-life alert says "unknown".
AlertSnapshot with_wear(std::optional<std::uint8_t> a, std::optional<std::uint8_t> b, bool preeol) {
    return {.sd_wear = device::SdWear{.pct_a = a, .pct_b = b, .preeol_warning = preeol}};
}
// The limits apply to the raw reading and only the text is rounded: 81.9 shows as "82" but is
// still just a warning, while 82.0 is critical. NaN compares false with any limit, so it raises
// nothing.
AlertSnapshot with_temperature(float celsius) {
    return {.cpu_temperature = celsius};
}
// Both limits are strict: 104,857,600 bytes (100 * 1024 * 1024) is low but not yet critical, and
// 524,288,000 (500 MiB) raises nothing. Sizes are cut down to whole MiB, so one byte less than 100
// MiB reads "99 MB".
AlertSnapshot with_free(std::uint64_t bytes) {
    return {.root_free_bytes = bytes};
}
// The data directory on a file system of its own beside a roomy root one.
AlertSnapshot with_data_free(std::uint64_t bytes) {
    // The root's 10 GiB keep its own rule quiet, so an alert can only come from the data
    // directory. Its limits are the same, but its codes are different and its params name the
    // path.
    return {.root_free_bytes = 10ULL << 30, .data_free_bytes = bytes, .data_dir = "/data"};
}

class HardwareRules : public testing::TestWithParam<HardwareCase> {};

TEST_P(HardwareRules, RaiseTheirAlerts) {
    EXPECT_EQ(summaries(hardware_alerts(GetParam().snapshot)), GetParam().expected);
}

// The last argument makes the case name part of the test name, so names must be unique and hold
// only letters, digits and underscores. Bits 0 and 2 mean under-voltage and throttling now, bits
// 16 and 18 the same in the past. 0x50005 therefore gives only the two current alerts, 0x50000
// only the past under-voltage, and 0x40000 alone the past throttling. An empty list expects no
// alert at all.
INSTANTIATE_TEST_SUITE_P(
    Readings, HardwareRules,
    testing::Values(
        HardwareCase{"AllFourBits",
                     with_mask(0x50005),
                     {R"(under_voltage_now critical {"age_secs":"0","mask":"0x50005"})",
                      R"(throttling_now critical {"age_secs":"0","mask":"0x50005"})"}},
        // A past throttling after an under-voltage adds nothing of its own.
        HardwareCase{
            "BothPastBits", with_mask(0x50000), {R"(under_voltage_occurred warn {"age_secs":"0","mask":"0x50000"})"}},
        HardwareCase{"PastThrottlingOnly",
                     with_mask(0x40000),
                     {R"(throttling_occurred warn {"age_secs":"0","mask":"0x40000"})"}},
        HardwareCase{"ZeroWord", with_mask(0), {}}, HardwareCase{"NoWord", AlertSnapshot{}, {}},
        HardwareCase{"WearTheLargerOfTwo", with_wear(70, 80, false), {R"(sd_card_wear_high warn {"wear_pct":"80"})"}},
        HardwareCase{"WearBelowHigh", with_wear(70, 70, false), {}},
        HardwareCase{"PreEolWins", with_wear(10, 10, true), {R"(sd_card_pre_eol critical {"wear_pct":"10"})"}},
        HardwareCase{"PreEolWithoutEstimate",
                     with_wear(std::nullopt, std::nullopt, true),
                     {R"(sd_card_pre_eol critical {"wear_pct":"unknown"})"}},
        HardwareCase{"Temperature82", with_temperature(82.0f), {R"(cpu_temp_critical critical {"c":"82"})"}},
        HardwareCase{"Temperature81_9", with_temperature(81.9f), {R"(cpu_temp_high warn {"c":"82"})"}},
        HardwareCase{"Temperature75", with_temperature(75.0f), {R"(cpu_temp_high warn {"c":"75"})"}},
        HardwareCase{"Temperature74_9", with_temperature(74.9f), {}},
        // Ties go to the even neighbour.
        HardwareCase{"Temperature82_5", with_temperature(82.5f), {R"(cpu_temp_critical critical {"c":"82"})"}},
        HardwareCase{"Temperature83_5", with_temperature(83.5f), {R"(cpu_temp_critical critical {"c":"84"})"}},
        HardwareCase{"TemperatureNotANumber", with_temperature(std::numeric_limits<float>::quiet_NaN()), {}},
        HardwareCase{
            "FreeAtTheCriticalLine", with_free(104'857'600), {R"(disk_low warn {"free":"100 MB","mins":"3"})"}},
        HardwareCase{"FreeJustBelow", with_free(104'857'599), {R"(disk_critical critical {"free":"99 MB"})"}},
        HardwareCase{
            "FreeJustAboveCritical", with_free(104'857'601), {R"(disk_low warn {"free":"100 MB","mins":"3"})"}},
        HardwareCase{"FreeAtTheLowLine", with_free(524'288'000), {}},
        HardwareCase{"FreeJustBelowLow", with_free(524'287'999), {R"(disk_low warn {"free":"499 MB","mins":"16"})"}},
        HardwareCase{
            "DataDirFull", with_data_free(0), {R"(data_disk_critical critical {"free":"0 MB","path":"/data"})"}},
        HardwareCase{"DataDirLow",
                     with_data_free(524'287'999),
                     {R"(data_disk_low warn {"free":"499 MB","mins":"16","path":"/data"})"}},
        HardwareCase{"DataDirRoomy", with_data_free(524'288'000), {}},
        HardwareCase{
            "ReserveDrawnOn", AlertSnapshot{.data_full_at = 4096}, {R"(data_fs_full critical {"free_bytes":"4096"})"}}),
    [](const testing::TestParamInfo<HardwareCase>& param_info) { return param_info.param.name; });

TEST(HardwareMessages, FillInTheirValues) {
    // One snapshot that trips several rules at once, which also fixes their order: the two
    // throttle bits of 0x5, then card, temperature and disk. The indexes below rely on it.
    const auto alerts = hardware_alerts(
        {.throttled_mask = 0x5,
         .sd_wear = device::SdWear{.pct_a = std::nullopt, .pct_b = std::nullopt, .preeol_warning = true},
         .cpu_temperature = 83.5f,
         .root_free_bytes = 91'226'112,
         .now_unix = kNow});
    ASSERT_EQ(alerts.size(), 5u);
    // Compared as a whole to fix the order of the keys too; the later checks look at the message
    // alone.
    EXPECT_EQ(json::to_text(alerts[0]),
              R"({"code":"under_voltage_now","message":"Under-voltage ACTIVE — supply sagging below 4.63 V right )"
              R"(now. Pipeline / network may glitch. Swap to a 5 V / 5 A PSU.","params":{"age_secs":"0",)"
              R"("mask":"0x5"},"severity":"critical"})");
    EXPECT_EQ(alerts[2].at("message"),
              "SD/eMMC has crossed its pre-end-of-life threshold (wear unknown). Plan a card replacement "
              "immediately — boot files corrupt silently past this point.");
    EXPECT_EQ(alerts[3].at("message"),
              "CPU temperature 84 °C — kernel is throttling. Check case airflow / heatsink seating; the pipeline "
              "will drop frames under sustained load.");
    // 91,226,112 bytes are exactly 87 * 1,048,576, so the size is shown without any remainder to
    // cut.
    EXPECT_EQ(alerts[4].at("message"),
              "Root filesystem has only 87 MB free. Recording will be refused below 100 MB. Delete old clips from "
              "the Camera page.");
    // The larger estimate, 90, goes into the text. The pre-end-of-life alert comes first even
    // though the wear is high as well.
    EXPECT_EQ(hardware_alerts(with_wear(90, 20, true))[0].at("message"),
              "SD/eMMC has crossed its pre-end-of-life threshold (wear 90%). Plan a card replacement immediately — "
              "boot files corrupt silently past this point.");
    EXPECT_EQ(hardware_alerts(with_free(200 * 1024 * 1024))[0].at("message"),
              "Root filesystem has 200 MB free — ~6 min of recording at default 3 Mbps. Plan to trim old clips soon.");
    EXPECT_EQ(hardware_alerts(with_data_free(91'226'112))[0].at("message"),
              "Data filesystem (/data) has only 87 MB free. Recording will be refused below 100 MB. Delete old clips "
              "from the Camera page.");
    // A value of 0 still raises the alert: what counts is that data_full_at is present, not that
    // it is non-zero.
    EXPECT_EQ(hardware_alerts(AlertSnapshot{.data_full_at = 0})[0].at("message"),
              "data file system full: 0 bytes free");
}

TEST(ThrottleAges, CountFromTheFirstRequestThatSawTheBit) {
    ThrottleFirstSeen first_seen;
    // The record is captured by reference, so successive calls act like successive requests to one
    // running service.
    const auto age_of = [&](std::uint32_t mask, std::uint64_t now) {
        boost::json::array alerts;
        append_hardware_alerts({.throttled_mask = mask, .now_unix = now}, first_seen, alerts);
        return alerts;
    };
    EXPECT_EQ(age_of(0x1, kNow)[0].at("params").at("age_secs"), "0");
    EXPECT_TRUE(age_of(0x0, kNow + 10).empty());
    // The bit was clear in between; its age still counts from the first sighting.
    EXPECT_EQ(age_of(0x1, kNow + 30)[0].at("params").at("age_secs"), "30");
    // A bit first seen later has its own age; a clock set back shows 0.
    const auto both = age_of(0x5, kNow + 40);
    // Each bit keeps its own start: bit 0 dates from kNow and shows 40, bit 2 is new in this call
    // and shows 0.
    EXPECT_EQ(both[0].at("params").at("age_secs"), "40");
    EXPECT_EQ(both[1].at("params").at("age_secs"), "0");
    // Bit 2 was first seen at kNow + 40, which is later than this call's time. The times are
    // unsigned, so a plain subtraction would wrap to a huge age; the result is held at 0.
    EXPECT_EQ(age_of(0x4, kNow)[0].at("params").at("age_secs"), "0");
    // A clock before 1970 records no first sighting: the alert comes without an age.
    ThrottleFirstSeen unset;
    boost::json::array alerts;
    // Bit 16 still raises its alert at time 0; only age_secs is left out of the params, and the
    // mask remains.
    append_hardware_alerts({.throttled_mask = 0x10000, .now_unix = 0}, unset, alerts);
    EXPECT_EQ(json::to_text(alerts[0].at("params")), R"({"mask":"0x10000"})");
}

}  // namespace
}  // namespace brix::system
