/*
 * Tests the CSV export of the telemetry log at three levels: a whole export read chunk by chunk
 * while the log changes, the conversion of request times into range bounds, and the writing of a
 * single line. Stamps are stored as fixed-width UTC text, so comparing them as text is comparing
 * them in time; the bounds must have exactly that form to select the right rows.
 */
#include "services/telemetry/views/track_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/database.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::telemetry {
namespace {

TEST(TrackExport, ReadsOneSnapshotWithoutHoldingTheSharedConnection) {
    test::TempDir dir;
    const auto database = test::open_migrated_database(dir / "zub.db");
    // Writes 3000 rows one second apart, from 00:00:01 to 00:50:00, in the stored stamp form. At
    // 59 bytes a line that is about 177 kB, enough to fill the first chunk and leave more to read.
    database->lock()->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO telemetry_log (ts, flight_mode) SELECT strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-15', '+' || i || "
        "' seconds'), 'STABILIZE' FROM n");
    // The export gets a reader connection of its own, so the shared one can be locked again below
    // while the export is open. The limit is far above 3000 and cuts nothing.
    auto file = TrackExport::open(database->open_reader(),
                                  {.start = std::nullopt, .end = std::nullopt, .limit = 100000}, ExportFormat::kCsv);
    ASSERT_TRUE(file) << file.error();
    auto first = (*file)->next_chunk();
    ASSERT_TRUE(first);
    EXPECT_GE(first->size(), TrackExport::kChunkBytes);
    // A chunk ends with the line that takes it past the chunk size, so it overshoots by less than
    // one line, and a line here is well under 200 bytes.
    EXPECT_LT(first->size(), TrackExport::kChunkBytes + 200);

    // The logger writes and prunes meanwhile; the file is the log as it was when the export began.
    database->lock()->exec(
        "INSERT INTO telemetry_log (ts, flight_mode) VALUES ('2026-12-16T00:00:00.000Z', 'LATER');"
        "DELETE FROM telemetry_log WHERE ts > '2026-12-15T00:40:00'");
    std::string rest;
    while (auto chunk = (*file)->next_chunk()) rest += *chunk;
    const std::string whole = *first + rest;
    // 3000 rows and the header line. The delete above removed the rows from 00:40:00 on, yet the
    // last one, at 00:50:00, still ends the file.
    EXPECT_EQ(std::ranges::count(whole, '\n'), 3001);
    EXPECT_FALSE(whole.contains("LATER"));
    EXPECT_TRUE(whole.ends_with("2026-12-15T00:50:00.000Z,0,0,0,0,0,0,0,0,0,0,0,STABILIZE,0\n"));
}

TEST(TrackExport, RangeBoundsAreTheStoredStampsOfTheirMoment) {
    struct Case {
        const char* text;
        std::optional<std::string> start;
        std::optional<std::string> end;
    };
    // The start rounds up and the end rounds down, so a row outside the asked range is never
    // included: .1234 becomes .124 as a start and .123 as an end. Rounding up can carry into the
    // next day. Offsets are converted to UTC, and a moment pushed outside the years 0000 to 9999
    // is held at the nearest stamp. Unix seconds, a bare date, a time without an offset and empty
    // text give no bound.
    const Case cases[] = {
        {"2026-12-14T23:45:01Z", "2026-12-14T23:45:01.000Z", "2026-12-14T23:45:01.000Z"},
        {"2026-12-14T23:45:01.123Z", "2026-12-14T23:45:01.123Z", "2026-12-14T23:45:01.123Z"},
        // A fraction finer than the stored millisecond rounds into the range.
        {"2026-12-14T23:45:01.1234Z", "2026-12-14T23:45:01.124Z", "2026-12-14T23:45:01.123Z"},
        {"2026-12-14T23:59:59.9999Z", "2026-12-15T00:00:00.000Z", "2026-12-14T23:59:59.999Z"},
        {"2026-12-15T01:00:00+02:00", "2026-12-14T23:00:00.000Z", "2026-12-14T23:00:00.000Z"},
        {"1970-01-01 00:00:00z", "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000Z"},
        {"0000-01-01T00:00:00+01:00", "0000-01-01T00:00:00.000Z", "0000-01-01T00:00:00.000Z"},
        {"9999-12-31T23:59:59-01:00", "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
        {"1797558794", std::nullopt, std::nullopt},
        {"2026-12-14", std::nullopt, std::nullopt},
        {"2026-12-14T23:45:01", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(track_stamp_bound(c.text, RangeEdge::kStart), c.start) << c.text;
        EXPECT_EQ(track_stamp_bound(c.text, RangeEdge::kEnd), c.end) << c.text;
    }
}

TEST(TrackExport, TextFieldsAreQuotedOnlyWhereTheyMustBe) {
    struct Case {
        const char* mode;
        const char* field;
    };
    // Commas, double quotes, line feeds and carriage returns force quoting, and inner quotes are
    // doubled. Semicolons, apostrophes and empty text stay bare.
    const Case cases[] = {
        {"GUIDED", "GUIDED"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"", ""},
        {"semi;colon 'q'", "semi;colon 'q'"},
    };
    for (const auto& c : cases) {
        TrackRow row;
        row.ts = "2026-12-14T10:00:00.000Z";
        row.flight_mode = c.mode;
        // The numbers of a default row are all 0, so the flight mode is the only field that
        // varies.
        EXPECT_EQ(csv_line(row), std::string("2026-12-14T10:00:00.000Z,0,0,0,0,0,0,0,0,0,0,0,") + c.field + ",0\n");
    }
}

}  // namespace
}  // namespace brix::telemetry
