/*
 * Feeds dish status documents, written as JSON text, to the advisory rules and checks which
 * advisories come back, at which limits and in what order. The table of thresholds looks at one
 * advisory per row, so a row says nothing about others that its document may raise. Later tests
 * look at the whole list, and the last one builds a list by hand to check that a code enters it
 * once.
 */
#include "services/dish/advisories.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "json/json_text.hpp"

namespace brix::starlink {
namespace {

// The text has to be a JSON object, as parse() throws on malformed text and as_object() on any
// other kind of value. The parsed document is a temporary that lives until recommendations() has
// returned.
boost::json::array advised(std::string_view document) {
    return recommendations(boost::json::parse(document).as_object());
}

std::vector<std::string> codes(const boost::json::array& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.emplace_back(item.at("code").as_string());
    return out;
}

// The text "(none)" stands for an advisory that is not in the list, which keeps it distinct from
// one with an empty detail.
std::string detail_of(const boost::json::array& list, std::string_view code) {
    for (const auto& item : list)
        if (item.at("code").as_string() == code) return std::string(item.at("detail").as_string());
    return "(none)";
}

struct Threshold {
    std::string document;
    std::string code;
    // Empty: the advisory must not fire; otherwise the start of its detail.
    std::string detail_start;
};

// Some rows pin where a value is taken from. If the packet loss, latency or obstruction reading is
// null or absent at the top level, the one under "context" is used instead. A document without the
// reading in either place raises nothing.
class AdvisoryThresholds : public testing::TestWithParam<Threshold> {};

// Limits differ in whether the limit itself fires. Latency fires at 120 and packet loss at 0.03,
// but power fires only below 25: 24.96 does, although its detail rounds it to "25.0 W", and 25
// does not. A power or Ethernet speed of 0 raises nothing.
TEST_P(AdvisoryThresholds, FiresAtItsThresholdOnly) {
    const auto list = advised(GetParam().document);
    const auto detail = detail_of(list, GetParam().code);
    // An empty start needs its own branch, because starts_with("") is true for every string and
    // the row could not fail.
    if (GetParam().detail_start.empty())
        EXPECT_EQ(detail, "(none)") << GetParam().document;
    else
        EXPECT_TRUE(detail.starts_with(GetParam().detail_start)) << detail;
}

// A 32-bit 0.03 widened to 64 bits, as the status document writes it.
const std::string kWidened003 = json::to_text(static_cast<double>(0.03f));

// The widened 0.03 is about 0.0299999993, just under the limit, so it must stay silent while a
// literal 0.03 fires. Values of the wrong type are ignored: a disablement code of 7 or an
// obstruction of "true" raises nothing. The motion advisory needs both the alert and a class other
// than MOBILE. For low signal the list matters too: snr_persistently_low counts among the critical
// alerts but not among the active ones, where lower_signal_than_predicted does. Self-test codes
// appear in brackets only if there are some, and do not fire without FAILED.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdvisoryThresholds,
    testing::Values(
        Threshold{R"({"summary":{"disablement_code":"NO_ACTIVE_ACCOUNT"}})", "starlink_disablement",
                  "Disablement code is NO_ACTIVE_ACCOUNT. Check Starlink app/account for roaming, service address, "
                  "country, overage, or motion-policy restrictions before relying on this link."},
        Threshold{R"({"summary":{"disablement_code":"OKAY"}})", "starlink_disablement", ""},
        Threshold{R"({"summary":{"disablement_code":"UNKNOWN_STATE"}})", "starlink_disablement", ""},
        Threshold{R"({"summary":{"disablement_code":"UNKNOWN"}})", "starlink_disablement", ""},
        Threshold{R"({"summary":{"disablement_code":7}})", "starlink_disablement", ""},
        Threshold{R"({"summary":{"mobility_class":"NOMADIC"},"active_alerts":["moving_while_not_mobile"]})",
                  "starlink_motion_plan", "Use a motion-capable Starlink plan/profile for flight."},
        Threshold{R"({"summary":{"mobility_class":"MOBILE"},"active_alerts":["moving_while_not_mobile"]})",
                  "starlink_motion_plan", ""},
        Threshold{R"({"summary":{"mobility_class":"STATIONARY"},"active_alerts":[]})", "starlink_motion_plan", ""},
        Threshold{R"({"performance":{"pop_ping_drop_rate":0.03}})", "starlink_packet_loss",
                  "Packet loss is about 3.0%."},
        Threshold{R"({"performance":{"pop_ping_drop_rate":0.029}})", "starlink_packet_loss", ""},
        Threshold{R"({"performance":{"pop_ping_drop_rate":)" + kWidened003 + "}}", "starlink_packet_loss", ""},
        Threshold{
            R"({"performance":{"pop_ping_drop_rate":null},"context":{"performance_15s":{"pop_ping_drop_rate":0.05}}})",
            "starlink_packet_loss", "Packet loss is about 5.0%."},
        Threshold{R"({"performance":{"pop_ping_latency_ms":120}})", "starlink_latency_high",
                  "POP latency is about 120 ms."},
        Threshold{R"({"performance":{"pop_ping_latency_ms":119.5}})", "starlink_latency_high", ""},
        Threshold{R"({"context":{"performance_15s":{"pop_ping_latency_ms":250.4}}})", "starlink_latency_high",
                  "POP latency is about 250 ms."},
        Threshold{R"({"service":{"eth_speed_mbps":100}})", "starlink_slow_ethernet",
                  "Dish Ethernet speed reports 100 Mbps."},
        Threshold{R"({"service":{"eth_speed_mbps":1000}})", "starlink_slow_ethernet", ""},
        Threshold{R"({"service":{"eth_speed_mbps":0}})", "starlink_slow_ethernet", ""},
        Threshold{R"({"obstruction":null,"context":{"obstruction":{"currently_obstructed":true}}})",
                  "starlink_obstructed", "Move the terminal or aircraft ground station"},
        Threshold{R"({"obstruction":{"currently_obstructed":"true"}})", "starlink_obstructed", ""},
        Threshold{R"({"config":{"power_save_mode":true}})", "starlink_power_save", "Disable Starlink power save"},
        Threshold{R"({"config":{"available":false,"error":"dish_get_config: timed out after 650 ms"}})",
                  "starlink_power_save", ""},
        Threshold{R"({"diagnostics":{"hardware_self_test":"FAILED","hardware_self_test_codes":["A","B"]}})",
                  "starlink_self_test_failed",
                  "Self-test reports failure (A, B); inspect terminal power, Ethernet, GPS, IMU, and temperature "
                  "before flight."},
        Threshold{R"({"diagnostics":{"hardware_self_test":"FAILED"}})", "starlink_self_test_failed",
                  "Self-test reports failure; inspect terminal power, Ethernet, GPS, IMU, and temperature before "
                  "flight."},
        Threshold{R"({"diagnostics":{"hardware_self_test":"PASSED","hardware_self_test_codes":["A"]}})",
                  "starlink_self_test_failed", ""},
        Threshold{R"({"history":{"latest":{"power_in_w":24.96}}})", "starlink_low_power",
                  "Dish input power is about 25.0 W."},
        Threshold{R"({"history":{"latest":{"power_in_w":25}}})", "starlink_low_power", ""},
        Threshold{R"({"history":{"latest":{"power_in_w":0}}})", "starlink_low_power", ""},
        Threshold{R"({"critical_alerts":["snr_persistently_low"]})", "starlink_low_signal", "Check dish orientation"},
        Threshold{R"({"active_alerts":["lower_signal_than_predicted"]})", "starlink_low_signal",
                  "Check dish orientation"},
        Threshold{R"({"active_alerts":["snr_persistently_low"]})", "starlink_low_signal", ""}));

TEST(Advisories, NoInputsGiveNone) {
    // An empty document must neither throw nor raise anything, so each rule has to cope with its
    // section missing.
    EXPECT_TRUE(advised("{}").empty());
}

TEST(Advisories, AllTenInTheirOrderWithSortedMembers) {
    // Each section holds a value that fires its rule, so no advisory can be missing from the order
    // checked below. The empty list of self-test codes still counts as a failure.
    const auto list = advised(R"({
        "summary": {"disablement_code": "ROAM_RESTRICTED", "mobility_class": "STATIONARY"},
        "active_alerts": ["moving_while_not_mobile", "lower_signal_than_predicted"],
        "critical_alerts": [],
        "performance": {"pop_ping_drop_rate": 0.5, "pop_ping_latency_ms": 300},
        "service": {"eth_speed_mbps": 10},
        "obstruction": {"currently_obstructed": true},
        "config": {"power_save_mode": true},
        "diagnostics": {"hardware_self_test": "FAILED", "hardware_self_test_codes": []},
        "history": {"latest": {"power_in_w": 12}}})");
    // The order is fixed by the rules and not by severity: the critical obstruction at index 5
    // comes after the packet loss warning at index 2.
    EXPECT_EQ(codes(list),
              (std::vector<std::string>{"starlink_disablement", "starlink_motion_plan", "starlink_packet_loss",
                                        "starlink_latency_high", "starlink_slow_ethernet", "starlink_obstructed",
                                        "starlink_power_save", "starlink_self_test_failed", "starlink_low_power",
                                        "starlink_low_signal"}));
    // Comparing the text rather than the members shows their order as well: code, detail,
    // severity, title, which is alphabetical.
    EXPECT_EQ(json::to_text(list[5]),
              R"({"code":"starlink_obstructed","detail":"Move the terminal or aircraft ground station until )"
              R"(obstruction clears. Obstruction is a direct cause of long video stalls and reconnects.",)"
              R"("severity":"critical","title":"Starlink is currently obstructed"})");
    EXPECT_EQ(list[2].at("severity").as_string(), "warn");
    EXPECT_EQ(list[2].at("title").as_string(), "Starlink packet loss is high");
}

// The first entry for a code wins. The second call has a higher severity and another text, yet it
// neither replaces nor changes the first, so a caller has to add the entry it wants to keep first.
TEST(Advisories, ARepeatedCodeIsNotAddedTwice) {
    boost::json::array list;
    recommendation(list, "warn", "x", "T", "D");
    recommendation(list, "critical", "x", "T2", "D2");
    // The code alone decides what is a repeat: this entry has the same title and detail as the
    // first and is still added.
    recommendation(list, "warn", "y", "T", "D");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("severity").as_string(), "warn");
}

}  // namespace
}  // namespace brix::starlink
