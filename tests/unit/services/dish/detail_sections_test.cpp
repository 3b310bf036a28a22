/*
 * Exercises the functions that turn dish replies into JSON sections, from the statistics of a
 * float series up to history, configuration, diagnostics, context, location and the two forms used
 * when a request fails. The tests fill protobuf replies in memory through their setters, hand them
 * to a section function and compare either single members or the serialised text. Comparing text
 * also pins member order and number formatting, so an added, renamed or reordered member shows up
 * as a failure. The tests share no mutable state and can run in any order.
 */
#include "services/dish/detail_sections.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/json_text.hpp"

namespace brix::starlink {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Copies the samples into the container protobuf uses for repeated floats, so the cases can be
// written as plain vectors.
google::protobuf::RepeatedField<float> series(std::vector<float> samples) {
    return {samples.begin(), samples.end()};
}

std::string text_of(const boost::json::value& value) {
    return json::to_text(value);
}

// The name becomes part of the generated test name, so it must be unique within the list and hold
// nothing but letters, digits and underscores.
struct SeriesCase {
    std::string name;
    std::vector<float> samples;
    std::string summary;
};

class SeriesSummary : public testing::TestWithParam<SeriesCase> {};

TEST_P(SeriesSummary, SummarisesTheFiniteSamples) {
    EXPECT_EQ(text_of(series_summary(series(GetParam().samples))), GetParam().summary);
}

// Gives 1 to last inclusive. With 100 values the last sixty are 41 to 100, whose mean is 70.5,
// while the mean of the whole series is 50.5, so the two averages cannot be mixed up unnoticed.
std::vector<float> one_to(int last) {
    std::vector<float> samples;
    for (int i = 1; i <= last; ++i) samples.push_back(static_cast<float>(i));
    return samples;
}

// count includes NaN and infinity, while the statistics use finite samples alone: {1, NaN, 3} has
// count 3, finite_count 2 and average 4 / 2 = 2.0. With no finite sample the statistics are null
// rather than 0. The negative case shows that samples are widened before averaging: (-2.5 +
// 0.10000000149011612) / 2 = -1.199999999254942.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesSummary,
    testing::Values(
        SeriesCase{"NaNInTheMiddle",
                   {1.0f, kNaN, 3.0f},
                   R"({"avg":2.0,"count":3,"finite_count":2,"last_60_avg":2.0,"latest":3.0,"max":3.0,"min":1.0})"},
        SeriesCase{"Empty",
                   {},
                   R"({"avg":null,"count":0,"finite_count":0,"last_60_avg":null,"latest":null,"max":null,"min":null})"},
        SeriesCase{"OnlyNaN",
                   {kNaN, std::numeric_limits<float>::infinity(), kNaN},
                   R"({"avg":null,"count":3,"finite_count":0,"last_60_avg":null,"latest":null,"max":null,"min":null})"},
        SeriesCase{
            "OneToHundred", one_to(100),
            R"({"avg":50.5,"count":100,"finite_count":100,"last_60_avg":70.5,"latest":100.0,"max":100.0,"min":1.0})"},
        SeriesCase{"TrailingNaNAndNegatives",
                   {-2.5f, 0.1f, kNaN},
                   R"({"avg":-1.199999999254942,"count":3,"finite_count":2,"last_60_avg":-1.199999999254942,)"
                   R"("latest":0.10000000149011612,"max":0.10000000149011612,"min":-2.5})"}),
    [](const testing::TestParamInfo<SeriesCase>& param_info) { return param_info.param.name; });

TEST(SeriesSummary, LastSixtySkipsNaNWhileCounting) {
    // 61 samples: 1, then 59 of 2, then NaN, then 3: the last 60 finite ones are 59 twos and the three.
    std::vector<float> samples{1.0f};
    samples.insert(samples.end(), 59, 2.0f);
    samples.push_back(kNaN);
    // The NaN must not use up a place in the window. If it did, the window would hold 58 twos and
    // the three, giving 119 / 59 instead of the expected 121 / 60.
    samples.push_back(3.0f);
    const auto summary = series_summary(series(samples));
    EXPECT_DOUBLE_EQ(summary.at("last_60_avg").as_double(), (59 * 2.0 + 3.0) / 60);
    // 1 + 59 + 1 finite samples; the NaN is left out. The leading 1 counts here although it has
    // dropped out of the sixty-sample window.
    EXPECT_EQ(summary.at("finite_count").as_int64(), 61);
}

TEST(HistorySection, LatestSkipsTrailingNaNAndDividesThroughputsInSinglePrecision) {
    dish_api::DishGetHistoryResponse reply;
    // The latest finite downlink sample is 50000000, which gives 50.0 Mbps; the NaN after it is
    // passed over but still counted among the 3 samples.
    for (const float s : {10.0f, 50000000.0f, kNaN}) reply.add_downlink_throughput_bps(s);
    reply.add_uplink_throughput_bps(1234567.0f);
    reply.add_power_in(24.5f);
    // A series holding nothing but NaN and a series with no samples at all, as for the drop rate,
    // both give null as their latest value.
    reply.add_pop_ping_latency_ms(kNaN);
    reply.set_current(987654321);
    const auto history = history_json(reply);
    EXPECT_EQ(text_of(history.at("latest")),
              R"({"downlink_mbps":50.0,"pop_ping_drop_rate":null,"pop_ping_latency_ms":null,"power_in_w":24.5,)"
              R"("uplink_mbps":)" +
                  json::to_text(static_cast<double>(1234567.0f / 1e6f)) + "}");
    EXPECT_EQ(history.at("current").as_uint64(), 987654321u);
    EXPECT_TRUE(history.at("available").as_bool());
    EXPECT_EQ(history.at("samples").at("downlink_throughput_bps").at("count").as_int64(), 3);
}

TEST(HistorySection, ListsTheTwentyMostRecentOutagesLastFirst) {
    dish_api::DishGetHistoryResponse reply;
    for (int i = 1; i <= 25; ++i) {
        auto* outage = reply.add_outages();
        outage->set_start_timestamp_ns(i);
        // Just the newest outage gets a cause that has a name. The other 24 use 13, which lies
        // past the cause table, so front and back of the list also differ in how the cause is
        // written.
        outage->set_cause(i == 25 ? 6 : 13);
        outage->set_duration_ns(1500000000);
    }
    // Held as a value, not a reference, because the object returned by history_json is gone after
    // this statement and recent refers into it below.
    const auto outages = history_json(reply).at("outages");
    EXPECT_EQ(outages.at("count").as_int64(), 25);
    const auto& recent = outages.at("recent").as_array();
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent.front().at("start_timestamp_ns").as_int64(), 25);
    // Twenty entries counted down from 25 end at 6; outages 1 to 5 are dropped from the list but
    // remain in count.
    EXPECT_EQ(recent.back().at("start_timestamp_ns").as_int64(), 6);
    EXPECT_EQ(text_of(recent.front()),
              R"({"cause":"OBSTRUCTED","cause_raw":6,"did_switch":false,"duration_ns":1500000000,"duration_s":1.5,)"
              R"("start_timestamp_ns":25})");
    EXPECT_EQ(recent.back().at("cause").as_string(), "UNKNOWN_13");
}

TEST(ConfigSection, WithoutAConfigurationOnlySaysSo) {
    EXPECT_EQ(text_of(config_json({})), R"({"available":true,"present":false})");
    dish_api::DishGetConfigResponse reply;
    // Calling the mutable accessor is what makes the configuration group present, which switches
    // the section from its two-member form to the full one.
    reply.mutable_dish_config()->set_power_save_mode(true);
    reply.mutable_dish_config()->set_snow_melt_mode(4);
    const auto config = config_json(reply);
    EXPECT_TRUE(config.at("present").as_bool());
    EXPECT_TRUE(config.at("power_save_mode").as_bool());
    EXPECT_EQ(config.at("snow_melt_mode").as_string(), "UNKNOWN_4");
    // Never set above, so the field reads as 0, and 0 has a name in this table.
    EXPECT_EQ(config.at("level_dish_mode").as_string(), "TILT_LIKE_NORMAL");
    EXPECT_EQ(config.size(), 14u);
}

TEST(DiagnosticsSection, NamesCodesAndTheFlagsInTheirOrder) {
    dish_api::DishGetDiagnosticsResponse reply;
    reply.add_hardware_self_test_codes(14);
    reply.add_hardware_self_test_codes(25);
    reply.set_hardware_self_test(2);
    reply.set_disablement_code(0);
    // Not const, because the same variable takes the second result once the alert and location
    // groups have been added.
    auto diagnostics = diagnostics_json(reply);
    EXPECT_EQ(text_of(diagnostics.at("hardware_self_test_codes")), R"(["GPS","UNKNOWN_25"])");
    EXPECT_EQ(diagnostics.at("hardware_self_test").as_string(), "FAILED");
    EXPECT_EQ(diagnostics.at("disablement_code").as_string(), "UNKNOWN");
    // Without an alert group the flags object is empty instead of listing flags as false; once the
    // group exists, ten flags appear, set or not.
    EXPECT_EQ(text_of(diagnostics.at("alerts")), R"({"active":[],"flags":{}})");
    EXPECT_TRUE(diagnostics.at("location").is_null());
    EXPECT_TRUE(diagnostics.at("alignment_stats").is_null());

    // Set in the opposite order to the one expected below, so the active list must follow the
    // section's own flag order and not the order of these calls.
    reply.mutable_alerts()->set_obstructed(true);
    reply.mutable_alerts()->set_dish_is_heating(true);
    reply.mutable_location()->set_latitude(47.25);
    reply.mutable_location()->set_enabled(true);
    diagnostics = diagnostics_json(reply);
    EXPECT_EQ(text_of(diagnostics.at("alerts").at("active")), R"(["dish_is_heating","obstructed"])");
    EXPECT_EQ(diagnostics.at("alerts").at("flags").as_object().size(), 10u);
    EXPECT_EQ(text_of(diagnostics.at("location")),
              R"({"alt_m":0.0,"enabled":true,"gps_time_s":0.0,"lat":47.25,"lon":0.0,"uncertainty_meters":0.0,)"
              R"("uncertainty_meters_valid":false})");
}

TEST(ContextSection, DisablementZeroIsUnknownStateHereAndReadingsAreWidened) {
    dish_api::DishGetContextResponse reply;
    reply.set_pop_ping_drop_rate_15s_mean(0.05f);
    reply.set_obstruction_fraction(0.25f);
    reply.set_obstruction_current(true);
    const auto context = context_json(reply);
    // The code is unset and reads as 0. Diagnostics names the same number UNKNOWN, so the two
    // sections must keep using separate tables.
    EXPECT_EQ(context.at("disablement_code").as_string(), "UNKNOWN_STATE");
    // The float is widened without rounding to a shorter decimal, so comparing with the double
    // literal 0.05 would fail.
    EXPECT_EQ(context.at("performance_15s").at("pop_ping_drop_rate").as_double(), static_cast<double>(0.05f));
    EXPECT_EQ(text_of(context.at("obstruction").at("obstructed_pct")), "25.0");
    EXPECT_TRUE(context.at("obstruction").at("currently_obstructed").as_bool());
    EXPECT_TRUE(context.at("device").is_null());
    EXPECT_TRUE(context.at("device_state").is_null());
}

TEST(LocationSection, CarriesThePositionAndItsSource) {
    dish_api::GetLocationResponse reply;
    reply.mutable_lla()->set_lat(47.5);
    reply.mutable_lla()->set_lon(-122.25);
    // JSON has no NaN, so a coordinate that is not finite is written as null while its neighbours
    // keep their values.
    reply.mutable_lla()->set_alt(std::numeric_limits<double>::quiet_NaN());
    reply.set_sigma_m(3.5);
    // A negative source keeps its sign in the generated name, and source_raw still carries the
    // number itself.
    reply.set_source(-2);
    EXPECT_EQ(text_of(location_json(reply)),
              R"({"alt_m":null,"lat":47.5,"lon":-122.25,"sigma_m":3.5,"source":"UNKNOWN_-2","source_raw":-2})");
}

TEST(FailedSections, CarryTheLabelAndTheReason) {
    EXPECT_EQ(text_of(unavailable_section("dish_get_history", "timed out after 650 ms")),
              R"({"available":false,"error":"dish_get_history: timed out after 650 ms"})");
    EXPECT_EQ(text_of(empty_response_section("dish_get_config")),
              R"({"available":false,"error":"dish_get_config: empty response"})");
}

}  // namespace
}  // namespace brix::starlink
