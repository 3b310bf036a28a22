/*
 * Follows alerts through AlertHistory by feeding it successive lists with made-up times. Each
 * observe() call is a full picture: a code in it starts or refreshes an active event, and an
 * active code missing from it is cleared at that call's time. list() then gives the active events
 * ahead of the cleared ones. Because the times are passed in, no clock is involved and a test can
 * even step backwards.
 */
#include "services/system/alerts/alert_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/parse.hpp>

namespace brix::system {
namespace {

boost::json::array alerts(std::string_view text) {
    return boost::json::parse(text).as_array();
}

// A list with a single alert, so observing it also clears whatever other code was active.
boost::json::array one(const std::string& code, std::string_view severity = "warn", std::string_view message = "m") {
    boost::json::array list;
    list.push_back(boost::json::object{{"code", code}, {"severity", severity}, {"message", message}});
    return list;
}

// "code first last cleared" per event, in list order; cleared "-" while active.
std::vector<std::string> rows(const AlertHistory& history) {
    std::vector<std::string> out;
    for (const auto& event : history.list()) {
        out.push_back(event.code + " " + std::to_string(event.first_seen_unix) + " " +
                      std::to_string(event.last_seen_unix) + " " +
                      (event.cleared_unix ? std::to_string(*event.cleared_unix) : "-"));
    }
    return out;
}

using Rows = std::vector<std::string>;

TEST(AlertHistoryLife, ActiveThenClearedWithItsTimes) {
    AlertHistory history;
    EXPECT_TRUE(history.list().empty());
    history.observe(one("disk_low"), 100);
    history.observe(one("disk_low"), 200);
    EXPECT_EQ(rows(history), (Rows{"disk_low 100 200 -"}));
    // An empty list clears the event at 300, while its last sighting stays at 200, the last time
    // it was really in a list.
    history.observe({}, 300);
    EXPECT_EQ(rows(history), (Rows{"disk_low 100 200 300"}));
    // Back again: a new active entry, the cleared one stays and comes after it.
    history.observe(one("disk_low"), 400);
    // This list lacks disk_low, so one call both starts cpu_temp_high and clears disk_low at 500.
    history.observe(one("cpu_temp_high"), 500);
    EXPECT_EQ(rows(history), (Rows{"cpu_temp_high 500 500 -", "disk_low 400 400 500", "disk_low 100 200 300"}));
}

// Events are matched by code alone. A new severity or message overwrites the old one in place,
// with no cleared entry left behind, and only the last sighting moves from 10 to 35.
TEST(AlertHistoryLife, ASeverityChangeKeepsTheFirstSighting) {
    AlertHistory history;
    history.observe(one("telemetry_stale", "warn", "No data for 5 s"), 10);
    history.observe(one("telemetry_stale", "critical", "No data for 30 s"), 35);
    const auto events = history.list();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].severity, "critical");
    EXPECT_EQ(events[0].message, "No data for 30 s");
    EXPECT_EQ(events[0].first_seen_unix, 10);
    EXPECT_EQ(events[0].last_seen_unix, 35);
}

// Two elements with one code in the same list make one event, not two, and the later element's
// fields overwrite the earlier one's.
TEST(AlertHistoryLife, TheLaterOfTwoSameCodesWins) {
    AlertHistory history;
    history.observe(alerts(R"([{"code":"a","severity":"warn","message":"one"},
                               {"code":"a","severity":"critical","message":"two"}])"),
                    7);
    const auto events = history.list();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].severity, "critical");
    EXPECT_EQ(events[0].message, "two");
}

TEST(AlertHistoryLife, ElementsWithoutAStringCodeCountForNothing) {
    AlertHistory history;
    history.observe(one("disk_low"), 1);
    // The bare string "disk_low" is no sighting of that code, so the active event is cleared at 2
    // in spite of it.
    history.observe(alerts(R"([{"code":5,"severity":"warn"}, {"severity":"warn"}, "disk_low", null,
                               {"code":"bare"}])"),
                    2);
    // disk_low cleared; "bare" recorded with empty severity and message.
    const auto events = history.list();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, "bare");
    EXPECT_EQ(events[0].severity, "");
    EXPECT_EQ(events[0].message, "");
    EXPECT_EQ(events[1].code, "disk_low");
    EXPECT_EQ(events[1].cleared_unix, 2);
}

TEST(AlertHistoryLife, KeepsTheNewestHundredCleared) {
    AlertHistory history;
    // Round i is seen at 2i and cleared at 2i + 1, giving 101 cleared events with rising times.
    // That is one over the capacity, so the oldest, code_0, is dropped.
    for (int i = 0; i < 101; ++i) {
        history.observe(one("code_" + std::to_string(i)), 2 * i);
        history.observe({}, 2 * i + 1);
    }
    const auto events = history.list();
    ASSERT_EQ(events.size(), AlertHistory::kHistoryCapacity);
    EXPECT_EQ(events.front().code, "code_100");
    EXPECT_EQ(events.back().code, "code_1");
}

// Before the clear, "a" is already cleared (at 2) and "b" is active, so both kinds are there to be
// forgotten. Afterwards "b" counts from 3, not from its old first sighting at 2.
TEST(AlertHistoryLife, ClearForgetsBothAndActiveOnesStartAgain) {
    AlertHistory history;
    history.observe(one("a"), 1);
    history.observe(one("b"), 2);
    history.clear();
    EXPECT_TRUE(history.list().empty());
    history.observe(one("b"), 3);
    // Nothing was recorded as cleared for "b" across the clear.
    EXPECT_EQ(rows(history), (Rows{"b 3 3 -"}));
}

TEST(AlertHistoryLife, SameTimeClearedKeepTheirQueueOrder) {
    AlertHistory history;
    history.observe(one("x"), 10);
    history.observe({}, 11);
    // Both events now have first and last sighting 10 and differ only in when they were cleared.
    // On such a tie the one cleared most recently comes first.
    history.observe(one("y"), 10);  // a clock set back
    history.observe({}, 12);
    EXPECT_EQ(rows(history), (Rows{"y 10 10 12", "x 10 10 11"}));
}

}  // namespace
}  // namespace brix::system
