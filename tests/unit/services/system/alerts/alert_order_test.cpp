/*
 * Checks how a built list of alerts is put in order for display: repeats of a code are dropped,
 * then the rest are sorted by severity rank and, within a rank, by the bytes of the code. Dropping
 * comes before sorting because "first" means first in the order the alerts were built. Malformed
 * elements are kept and sorted too, not thrown out.
 */
#include "services/system/alerts/alert_order.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "json/json_text.hpp"

namespace brix::system {
namespace {

// The match is exact, so "Critical" with a capital ranks with the unknown ones. A number, a
// missing field and a value that is no object all give 3 instead of throwing.
TEST(SeverityRank, KnowsThreeSeveritiesAndRanksTheRestLast) {
    for (const auto& [alert, rank] : std::vector<std::pair<const char*, int>>{{R"({"severity":"critical"})", 0},
                                                                              {R"({"severity":"warn"})", 1},
                                                                              {R"({"severity":"info"})", 2},
                                                                              {R"({"severity":"Critical"})", 3},
                                                                              {R"({"severity":0})", 3},
                                                                              {R"({})", 3},
                                                                              {R"("critical")", 3}}) {
        EXPECT_EQ(severity_rank(boost::json::parse(alert)), rank) << alert;
    }
}

TEST(AlertOrder, FirstOfACodeWinsThenRankThenCodeBytes) {
    // Thirteen elements go in and twelve come out: only the second under_voltage_now is dropped.
    // Codes are compared whole, so telemetry_stale_b is no repeat of telemetry_stale.
    auto alerts = without_repeated_codes(boost::json::parse(R"([
        {"code":"under_voltage_now","severity":"critical","message":"first"},
        {"code":"telemetry_stale","severity":"warn"},
        {"code":"cpu_temp_high","severity":"warn"},
        {"code":"under_voltage_now","severity":"warn","message":"second"},
        {"code":"throttling_now","severity":"critical"},
        {"code":"disk_low","severity":"warn"},
        {"code":"telemetry_stale_b","severity":"critical"},
        {"code":"","severity":"info"},
        {"code":"","severity":"info"},
        {"code":5,"severity":"warn"},
        "loose",
        {"code":"Z_upper","severity":"warn"},
        {"code":"z","severity":"odd"}
    ])")
                                             .as_array());
    // Rank decides before the code, so telemetry_stale_b leads as critical while telemetry_stale
    // ends the warnings. "loose" has rank 3 and counts as having an empty code, which puts it
    // before "z".
    order_alerts(alerts);
    EXPECT_EQ(json::to_text(alerts),
              R"([{"code":"telemetry_stale_b","severity":"critical"},)"
              R"({"code":"throttling_now","severity":"critical"},)"
              R"({"code":"under_voltage_now","severity":"critical","message":"first"},)"
              // A code that is not a string sorts as the empty text; upper case before lower in bytes.
              R"({"code":5,"severity":"warn"},{"code":"Z_upper","severity":"warn"},)"
              R"({"code":"cpu_temp_high","severity":"warn"},{"code":"disk_low","severity":"warn"},)"
              R"({"code":"telemetry_stale","severity":"warn"},)"
              // Empty codes are never taken for repeats; equal keys keep their built order.
              R"({"code":"","severity":"info"},{"code":"","severity":"info"},)"
              R"("loose",{"code":"z","severity":"odd"}])");
}

}  // namespace
}  // namespace brix::system
