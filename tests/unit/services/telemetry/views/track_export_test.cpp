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
    database->lock()->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO telemetry_log (ts, flight_mode) SELECT strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-15', '+' || i || "
        "' seconds'), 'STABILIZE' FROM n");
    auto file = TrackExport::open(database->open_reader(),
                                  {.start = "2000-01-01T00:00:00Z", .end = "9999-12-31T23:59:59Z", .limit = 100000},
                                  ExportFormat::kCsv);
    ASSERT_TRUE(file) << file.error();
    auto first = (*file)->next_chunk();
    ASSERT_TRUE(first);
    EXPECT_GE(first->size(), TrackExport::kChunkBytes);
    EXPECT_LT(first->size(), TrackExport::kChunkBytes + 200);

    // The logger writes and prunes meanwhile; the file is the log as it was when the export began.
    database->lock()->exec(
        "INSERT INTO telemetry_log (ts, flight_mode) VALUES ('2026-12-16T00:00:00.000Z', 'LATER');"
        "DELETE FROM telemetry_log WHERE ts > '2026-12-15T00:40:00'");
    std::string rest;
    while (auto chunk = (*file)->next_chunk()) rest += *chunk;
    const std::string whole = *first + rest;
    EXPECT_EQ(std::ranges::count(whole, '\n'), 3001);
    EXPECT_FALSE(whole.contains("LATER"));
    EXPECT_TRUE(whole.ends_with("2026-12-15T00:50:00.000Z,0,0,0,0,0,0,0,0,0,0,0,STABILIZE,0\n"));
}

TEST(TrackExport, TextFieldsAreQuotedOnlyWhereTheyMustBe) {
    struct Case {
        const char* mode;
        const char* field;
    };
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
        EXPECT_EQ(csv_line(row), std::string("2026-12-14T10:00:00.000Z,0,0,0,0,0,0,0,0,0,0,0,") + c.field + ",0\n");
    }
}

}  // namespace
}  // namespace brix::telemetry
