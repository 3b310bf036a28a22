/*
 * Checks the full status document built from one dish status reply and a few values passed beside
 * it: endpoint, API version, API status, location, location error and the current time. Most tests
 * go through the document helper, which fixes those inputs so that the reply alone varies. From
 * the reply the document derives alert lists, a health summary, a mobility label and converted
 * readings, and the tests follow these through the members where they appear. Groups absent from
 * the reply have to stay distinguishable from groups present with default values.
 */
#include "services/dish/status_document.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "json/json_text.hpp"

namespace brix::starlink {
namespace {

using boost::json::object;

const Clock::System kNow{std::chrono::seconds(1'700'000'000)};

// The two optional JSON inputs and the error text are left out, so api_status, location and
// location_error come out as null in documents made here.
object document(const dish_api::DishGetStatusResponse& reply, Clock::System now = kNow) {
    return status_document("http://dish:9200", 28, std::nullopt, reply, std::nullopt, std::nullopt, now);
}

std::string text_of(const boost::json::value& value) {
    return json::to_text(value);
}

struct AlertCase {
    std::string name;
    // Changes a reply that already has the baseline disablement code, so a case can override that
    // code as well as add groups.
    std::function<void(dish_api::DishGetStatusResponse&)> set_up;
    std::string active;
    std::string critical;
    bool healthy;
};

class StatusDocumentAlerts : public testing::TestWithParam<AlertCase> {};

TEST_P(StatusDocumentAlerts, ActiveCriticalAndHealth) {
    dish_api::DishGetStatusResponse reply;
    // A baseline code that raises no alert, as the case without an alert group shows. It is set
    // before set_up runs, since the other order would overwrite the codes chosen by the cases.
    reply.set_disablement_code(1);
    GetParam().set_up(reply);
    const auto doc = document(reply);
    EXPECT_EQ(text_of(doc.at("active_alerts")), GetParam().active);
    // The lists appear both at the top level and under alerts, and the two places have to agree.
    EXPECT_EQ(text_of(doc.at("alerts").at("active")), GetParam().active);
    EXPECT_EQ(text_of(doc.at("critical_alerts")), GetParam().critical);
    EXPECT_EQ(text_of(doc.at("alerts").at("critical")), GetParam().critical);
    // In these cases health depends on the critical list: active alerts such as roaming leave the
    // dish healthy, while one critical entry turns the state to attention.
    EXPECT_EQ(doc.at("summary").at("healthy").as_bool(), GetParam().healthy);
    EXPECT_EQ(doc.at("summary").at("state").as_string(), GetParam().healthy ? "ok" : "attention");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusDocumentAlerts,
    testing::Values(
        AlertCase{"NoAlertGroup", [](auto&) {}, "[]", "[]", true},
        AlertCase{"RoamingAndHeatingAreNotCritical",
                  [](auto& r) {
                      // Set in the reverse of the expected order, so the active list has to follow
                      // the flag order of the document.
                      r.mutable_alerts()->set_is_heating(true);
                      r.mutable_alerts()->set_roaming(true);
                  },
                  R"(["roaming","is_heating"])", "[]", true},
        AlertCase{"FlagOrderNotSortedForActiveButSortedForCritical",
                  [](auto& r) {
                      r.mutable_alerts()->set_thermal_throttle(true);
                      r.mutable_alerts()->set_motors_stuck(true);
                      // Critical entries come from more than the flags. The code adds
                      // disablement:ROAM_RESTRICTED, which sorts ahead of motors_stuck because the
                      // critical list is in alphabetical order.
                      r.set_disablement_code(10);
                  },
                  R"(["motors_stuck","thermal_throttle"])",
                  R"(["disablement:ROAM_RESTRICTED","motors_stuck","thermal_throttle"])", false},
        AlertCase{"DisablementZeroIsFine", [](auto& r) { r.set_disablement_code(0); }, "[]", "[]", true},
        AlertCase{"DisablementGapIsUnknownAndCritical", [](auto& r) { r.set_disablement_code(5); }, "[]",
                  R"(["disablement:UNKNOWN_5"])", false},
        AlertCase{"CellDisabledSignalAndObstruction",
                  [](auto& r) {
                      // These three conditions live outside the alert group, so they reach the
                      // critical list while the active list stays empty.
                      r.set_is_cell_disabled(true);
                      r.set_is_snr_persistently_low(true);
                      r.mutable_obstruction_stats()->set_currently_obstructed(true);
                  },
                  "[]", R"(["cell_disabled","currently_obstructed","snr_persistently_low"])", false},
        AlertCase{"OutageSleepingAddsNothing", [](auto& r) { r.mutable_outage()->set_cause(11); }, "[]", "[]", true},
        AlertCase{"OutageBootingAddsNothing", [](auto& r) { r.mutable_outage()->set_cause(1); }, "[]", "[]", true},
        AlertCase{"OutageUnknownAddsNothing", [](auto& r) { r.mutable_outage()->set_cause(0); }, "[]", "[]", true},
        AlertCase{"OutageObstructed", [](auto& r) { r.mutable_outage()->set_cause(6); }, "[]",
                  R"(["outage:OBSTRUCTED"])", false},
        AlertCase{"OutagePastTheTable", [](auto& r) { r.mutable_outage()->set_cause(13); }, "[]",
                  R"(["outage:UNKNOWN_13"])", false},
        AlertCase{"AllCriticalFlagsSortedWithoutRepeats",
                  [](auto& r) {
                      auto& a = *r.mutable_alerts();
                      a.set_lower_signal_than_predicted(true);
                      a.set_dbf_telem_stale(true);
                      a.set_moving_while_not_mobile(true);
                      // Active but not critical: this flag shows up in the first list and must be
                      // missing from the second.
                      a.set_low_motor_current(true);
                  },
                  R"(["moving_while_not_mobile","dbf_telem_stale","low_motor_current","lower_signal_than_predicted"])",
                  R"(["dbf_telem_stale","lower_signal_than_predicted","moving_while_not_mobile"])", false}),
    [](const testing::TestParamInfo<AlertCase>& param_info) { return param_info.param.name; });

TEST(StatusDocument, WithoutAlertGroupTheFlagsAreAnEmptyObjectAndWithItAllEighteen) {
    dish_api::DishGetStatusResponse reply;
    EXPECT_EQ(text_of(document(reply).at("alerts").at("flags")), "{}");
    reply.mutable_alerts()->set_roaming(true);
    // One flag was set, yet all 18 are listed, the rest as false. An absent group gives an empty
    // object instead, so a reader can tell no data from no alert.
    const auto flags = document(reply).at("alerts").at("flags").as_object();
    EXPECT_EQ(flags.size(), 18u);
    EXPECT_TRUE(flags.at("roaming").as_bool());
    EXPECT_FALSE(flags.at("motors_stuck").as_bool());
}

TEST(StatusDocument, NextCriticalAlertAdvancesPastEveryNameItExamines) {
    const std::vector<std::string> names{"roaming", "motors_stuck", "is_heating", "dbf_telem_stale", "roaming"};
    auto cursor = names.cbegin();
    EXPECT_EQ(next_critical_alert(cursor, names.cend()), "motors_stuck");
    // roaming at index 0 was skipped and motors_stuck at index 1 returned, so the cursor rests on
    // index 2. Stopping on the returned name would yield it again on the next call.
    EXPECT_EQ(cursor, names.cbegin() + 2);
    EXPECT_EQ(next_critical_alert(cursor, names.cend()), "dbf_telem_stale");
    // The trailing roaming is examined and rejected, which moves the cursor to the end; an empty
    // result therefore means the names are used up.
    EXPECT_EQ(next_critical_alert(cursor, names.cend()), std::nullopt);
    EXPECT_EQ(cursor, names.cend());
}

struct MobilityCase {
    std::int32_t raw;
    std::string name;
    std::string label;
    // Kept as JSON text because there are three outcomes: true, false, and null for a class that
    // is not known.
    std::string motion_allowed;
};

class StatusDocumentMobility : public testing::TestWithParam<MobilityCase> {};

TEST_P(StatusDocumentMobility, InferenceLabelsTheMobilityClass) {
    dish_api::DishGetStatusResponse reply;
    reply.set_mobility_class(GetParam().raw);
    // A named code unrelated to mobility, to show that the inference repeats the disablement code
    // next to the class.
    reply.set_disablement_code(3);
    const auto doc = document(reply);
    const auto& inference = doc.at("summary").at("subscription_inference");
    EXPECT_EQ(doc.at("summary").at("mobility_class").as_string(), GetParam().name);
    EXPECT_EQ(inference.at("mobility_class").as_string(), GetParam().name);
    EXPECT_EQ(inference.at("disablement_code").as_string(), "TOO_FAR_FROM_SERVICE_ADDRESS");
    EXPECT_EQ(inference.at("label").as_string(), GetParam().label);
    EXPECT_EQ(text_of(inference.at("motion_allowed")), GetParam().motion_allowed);
    EXPECT_EQ(inference.at("note").as_string(),
              "The local dish API exposes mobility class, alerts, and disablement codes. It does not expose the "
              "official Starlink billing plan name; treat this as local inference, not account billing truth.");
    // The raw number is kept beside the name, so a class with no name can still be identified.
    EXPECT_EQ(doc.at("service").at("mobility_class_raw").as_int64(), GetParam().raw);
}

// No name generator is given, so GoogleTest numbers these cases. The values 7 and -1 cover both
// sides of the known range and must give null for motion_allowed, not false.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusDocumentMobility,
    testing::Values(MobilityCase{0, "STATIONARY", "stationary/service-address local mobility class", "false"},
                    MobilityCase{1, "NOMADIC", "roam/portable local mobility class", "false"},
                    MobilityCase{2, "MOBILE", "mobile/motion-capable local mobility class", "true"},
                    MobilityCase{7, "UNKNOWN_7", "unknown local mobility class", "null"},
                    MobilityCase{-1, "UNKNOWN_-1", "unknown local mobility class", "null"}));

TEST(StatusDocument, ReadingsAreWidenedDerivedInSinglePrecisionAndNotFiniteIsNull) {
    dish_api::DishGetStatusResponse reply;
    reply.set_pop_ping_latency_ms(std::numeric_limits<float>::quiet_NaN());
    reply.set_pop_ping_drop_rate(0.1f);
    reply.set_downlink_throughput_bps(25000000.0f);
    // Infinity has no JSON form either. The value in Mbps derived from it must be null as well,
    // since dividing infinity leaves it infinite.
    reply.set_uplink_throughput_bps(std::numeric_limits<float>::infinity());
    reply.set_boresight_azimuth_deg(0.1f);
    reply.mutable_obstruction_stats()->set_fraction_obstructed(0.25f);
    reply.mutable_outage()->set_duration_ns(1500000000);
    const auto doc = document(reply);
    const auto& performance = doc.at("performance");
    EXPECT_EQ(text_of(performance.at("pop_ping_latency_ms")), "null");
    // The float nearest to 0.1 shown with double digits; the reading is widened as it is and not
    // shortened to 0.1.
    EXPECT_EQ(text_of(performance.at("pop_ping_drop_rate")), "0.10000000149011612");
    EXPECT_EQ(text_of(performance.at("downlink_mbps")), "25.0");
    EXPECT_EQ(text_of(performance.at("uplink_throughput_bps")), "null");
    EXPECT_EQ(text_of(performance.at("uplink_mbps")), "null");
    EXPECT_EQ(text_of(doc.at("boresight").at("azimuth_deg")), "0.10000000149011612");
    EXPECT_EQ(text_of(doc.at("obstruction").at("obstructed_pct")), "25.0");
    EXPECT_EQ(text_of(doc.at("outage").at("duration_s")), "1.5");
}

TEST(StatusDocument, DerivedReadingsKeepSinglePrecisionRounding) {
    // 0.3f * 100 in single precision is 30.000001907348633; in double it would be 30.000001192092896.
    dish_api::DishGetStatusResponse reply;
    reply.mutable_obstruction_stats()->set_fraction_obstructed(0.3f);
    reply.set_downlink_throughput_bps(123456789.0f);
    const auto doc = document(reply);
    // The cast wraps the finished product. Widening 0.3f before multiplying would give the double
    // result and hide a change in how the document calculates.
    EXPECT_EQ(doc.at("obstruction").at("obstructed_pct").as_double(), static_cast<double>(0.3f * 100.0f));
    EXPECT_EQ(doc.at("performance").at("downlink_mbps").as_double(), static_cast<double>(123456789.0f / 1e6f));
}

TEST(StatusDocument, MissingGroupsAreNullAndWithoutOutageTheCauseIsUnknown) {
    // An empty reply has no groups at all, so this is the barest document that can be built from
    // one.
    const auto doc = document(dish_api::DishGetStatusResponse{});
    for (const auto* name :
         {"alignment", "api_status", "device", "device_state", "gps", "initialization_duration_seconds", "location",
          "location_error", "obstruction", "outage", "ready_states"})
        EXPECT_TRUE(doc.at(name).is_null()) << name;
    EXPECT_TRUE(doc.at("software_update").at("stats").is_null());
    for (const auto* name : {"aps_stats", "plc_stats", "upsu_stats"})
        EXPECT_TRUE(doc.at("hardware").at(name).is_null()) << name;
    // The outage group itself is null, but the summary still needs a text, and it matches the name
    // given to cause 0.
    EXPECT_EQ(doc.at("summary").at("outage_cause").as_string(), "UNKNOWN");
    EXPECT_EQ(doc.at("reachable").as_bool(), true);
    EXPECT_EQ(doc.at("endpoint").as_string(), "http://dish:9200");
    EXPECT_EQ(doc.at("api_version").as_uint64(), 28u);
}

TEST(StatusDocument, ClockBefore1970GivesZero) {
    // The member is unsigned, so a time before the epoch is raised to 0; converting -5 directly
    // would wrap to an enormous number.
    EXPECT_EQ(document({}, Clock::System{std::chrono::seconds(-5)}).at("polled_at_unix").as_uint64(), 0u);
    EXPECT_EQ(document({}).at("polled_at_unix").as_uint64(), 1'700'000'000u);
}

TEST(StatusDocument, InputsArePassedThrough) {
    const boost::json::value status = {{"code", 0}, {"message", "ok"}};
    const boost::json::value location = {{"lat", 1.5}};
    // The reply is empty, so the three compared members can only come from the other arguments.
    const auto doc = status_document("e", 1, status, {}, location, std::string("oops"), kNow);
    EXPECT_EQ(doc.at("api_status"), status);
    EXPECT_EQ(doc.at("location"), location);
    EXPECT_EQ(doc.at("location_error").as_string(), "oops");
}

// Every object at every depth, groups present, lists its members in ascending byte order.
void expect_sorted(const boost::json::value& value, const std::string& where) {
    if (value.is_array()) {
        // Arrays keep their own order; just the objects inside them are checked, with [] added to
        // the path shown on failure.
        for (const auto& element : value.as_array()) expect_sorted(element, where + "[]");
    } else if (value.is_object()) {
        std::string previous;
        bool first = true;
        for (const auto& member : value.as_object()) {
            const std::string key(member.key());
            if (!first) {
                // A strict comparison, so a repeated key fails too. std::string compares bytes as
                // unsigned values, which gives the byte order wanted here. The first key is
                // skipped because it has no predecessor.
                EXPECT_LT(previous, key) << where;
            }
            previous = key;
            first = false;
            expect_sorted(member.value(), where + "." + key);
        }
    }
}

TEST(StatusDocument, KeysAreSortedAtEveryDepth) {
    dish_api::DishGetStatusResponse reply;
    reply.mutable_device_info()->set_id("ut");
    reply.mutable_device_state()->set_uptime_s(5);
    reply.mutable_alerts()->set_roaming(true);
    // Calling the accessor without setting a field is enough to make a group present with default
    // values. A group left absent would be null and have no keys to check.
    reply.mutable_alignment_stats();
    reply.mutable_gps_stats();
    reply.mutable_obstruction_stats();
    reply.mutable_outage();
    reply.mutable_ready_states();
    reply.mutable_software_update_stats();
    reply.mutable_initialization_duration_seconds();
    reply.mutable_aps_stats();
    reply.mutable_plc_stats();
    reply.mutable_upsu_stats();
    reply.add_connected_routers("router-1");
    const auto doc = document(reply);
    expect_sorted(doc, "");
    // Guards against an empty pass: if a group came out as null, the walk above would skip it
    // without a failure.
    for (const auto* name : {"alignment", "device", "device_state", "gps", "initialization_duration_seconds",
                             "obstruction", "outage", "ready_states"})
        EXPECT_TRUE(doc.at(name).is_object()) << name;
    EXPECT_EQ(text_of(doc.at("service").at("connected_routers")), R"(["router-1"])");
}

TEST(StatusDocument, DeviceInfoCarriesSignedNumbersAndTexts) {
    dish_api::DeviceInfo info;
    info.set_id("ut01");
    info.set_utc_offset_s(-28799);
    info.set_generation_number(-3);
    info.set_bootcount(12);
    // A null pointer stands for a reply without device information and gives no object, which the
    // document then shows as null.
    EXPECT_EQ(device_info_json(nullptr), std::nullopt);
    const auto json = device_info_json(&info);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->at("id").as_string(), "ut01");
    EXPECT_EQ(json->at("utc_offset_s").as_int64(), -28799);
    EXPECT_EQ(json->at("generation_number").as_int64(), -3);
    // Four fields were set, yet the object has 15 members, so unset fields are written with their
    // defaults and not left out.
    EXPECT_EQ(json->size(), 15u);
    dish_api::DeviceState state;
    // The largest unsigned 64-bit number would turn negative in a signed member and lose digits in
    // a double, so its exact text shows that neither conversion takes place.
    state.set_uptime_s(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(text_of(*device_state_json(&state)), R"({"uptime_s":18446744073709551615})");
}

}  // namespace
}  // namespace brix::starlink
