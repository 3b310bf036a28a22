// The flight list, the flight notes and the track export through the real server, over track
// log rows the tests put in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "db/database.hpp"
#include "support/app_fixture.hpp"

namespace brix {
namespace {

// Rows are written with exec() and read back through the routes, so a test decides exactly which
// samples make up a flight. The class is also the base of TrackExportTest, which starts from its
// own rows.
class TelemetryFlightsTest : public testing::Test {
protected:
    auth::Claims readonly() const { return test::readonly_claims(app_); }
    test::HttpReply get(const std::string& target, const auth::Claims& claims = test::admin_claims()) const {
        return app_.call_as(claims, {.target = target});
    }
    // start_ts goes into the path exactly as given, so a caller can pass a percent-encoded form to
    // test the decoding.
    test::HttpReply put_note(const std::string& start_ts, const std::string& body,
                             const auth::Claims& claims = test::admin_claims()) const {
        return app_.call_as(claims, {.method = "PUT",
                                     .target = "/api/telemetry/flights/" + start_ts + "/note",
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = body});
    }
    void exec(const std::string& sql) const { app_.services().database->lock()->exec(sql); }
    // No row gives std::nullopt and a stored empty note gives an empty string, so a test can tell
    // a removed note from a blank one.
    std::optional<std::string> stored_note(const std::string& start_ts) const {
        SQLite::Statement note(*app_.services().database->lock(), "SELECT note FROM flight_notes WHERE start_ts = ?1");
        note.bind(1, start_ts);
        if (!note.executeStep()) return std::nullopt;
        return note.getColumn(0).getString();
    }
    // A flight of five samples a second apart from 10:00:0<first>, then a disarmed sample.
    void flight_at(int first_minute, const char* mode) const {
        for (int i = 0; i < 5; ++i) {
            exec(
                fmt::format("INSERT INTO telemetry_log (ts, alt, vx, flight_mode, armed) VALUES "
                            "('2026-12-14T10:{:02}:0{}.000Z', {}, {}, '{}', 1)",
                            first_minute, i, 100.5 + i, 0.1 * i, mode));
        }
        // The disarmed sample closes the flight but is not part of it: the flight ends at second
        // 04 with 5 samples and a duration of 4.0 s.
        exec(fmt::format("INSERT INTO telemetry_log (ts, armed) VALUES ('2026-12-14T10:{:02}:05.000Z', 0)",
                         first_minute));
    }

    test::AppFixture app_;
};

TEST_F(TelemetryFlightsTest, FlightsAreListedWithTheirNotesNewestFirst) {
    // With no rows the answer is an empty array, not an error or a null.
    EXPECT_EQ(get("/api/telemetry/flights").body, "[]");
    flight_at(0, "LOITER");
    flight_at(10, "Land");
    // A note is tied to a flight by the exact timestamp of its first armed sample. The quotes in
    // the text check that the note is escaped in the reply.
    exec("INSERT INTO flight_notes (start_ts, note) VALUES ('2026-12-14T10:00:00.000Z', 'first \"survey\"')");
    const auto reply = get("/api/telemetry/flights");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    // The raw text is compared, so key order and number form count too: 4.0 and not 4. The last
    // mode decides the end reason, "Land" giving LANDED and "LOITER" giving LOITER_END, and the
    // flight without a note gets an empty string.
    EXPECT_EQ(reply.body,
              R"([{"start_ts":"2026-12-14T10:10:00.000Z","end_ts":"2026-12-14T10:10:04.000Z","duration_s":4.0,)"
              R"("samples":5,"min_alt":100.5,"max_alt":104.5,"max_groundspeed":0.4,"flight_modes":["Land"],)"
              R"("distance_m":0.0,"end_reason":"LANDED","note":""},)"
              R"({"start_ts":"2026-12-14T10:00:00.000Z","end_ts":"2026-12-14T10:00:04.000Z","duration_s":4.0,)"
              R"("samples":5,"min_alt":100.5,"max_alt":104.5,"max_groundspeed":0.4,"flight_modes":["LOITER"],)"
              R"("distance_m":0.0,"end_reason":"LOITER_END","note":"first \"survey\""}])");
}

TEST_F(TelemetryFlightsTest, NotesAreStoredAsSentAndRemovedWhenBlank) {
    const std::string start = "2026-12-14T10:00:00.000Z";
    struct Case {
        std::string note;
        int status;
        std::optional<std::string> stored;
    };
    // The cases run in order on one flight, and each builds on what the previous one left. After
    // the 2048-byte note is stored, the two longer ones are refused and must leave it in place.
    // The one with the two-byte letter is 2046 + 1 + 1 = 2048 characters but 2049 bytes, so the
    // limit counts bytes. The final blank note finds nothing to remove and still succeeds.
    const Case cases[] = {
        {"  first  ", 200, "  first  "},
        {"second", 200, "second"},
        {std::string(2048, 'n'), 200, std::string(2048, 'n')},
        {std::string(2049, 'n'), 400, std::string(2048, 'n')},
        {std::string(2046, 'n') + "\xc3\xa9" + "n", 400, std::string(2048, 'n')},  // 2049 bytes
        {" \t\u3000", 200, std::nullopt},
        {"   ", 200, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto reply = put_note(start, boost::json::serialize(boost::json::object{{"note", c.note}}));
        EXPECT_EQ(reply.status, c.status) << c.note.size();
        EXPECT_EQ(reply.body, c.status == 200 ? R"({"status":"ok"})" : R"({"error":"note must be ≤ 2048 bytes"})");
        EXPECT_EQ(stored_note(start), c.stored) << c.note.size();
    }
    // No flight needs to exist, and other keys are ignored.
    EXPECT_EQ(put_note("whatever", R"({"note":"kept","colour":"red"})").status, 200);
    EXPECT_EQ(stored_note("whatever"), "kept");
    // %3A is a colon, so after decoding this is the same key as start. The note had been removed
    // above, so this text can only come from this request.
    EXPECT_EQ(put_note("2026-12-14T10%3A00%3A00.000Z", R"({"note":"decoded"})").status, 200);
    EXPECT_EQ(stored_note(start), "decoded");
}

TEST_F(TelemetryFlightsTest, BadNoteBodiesAreRefusedBeforeTheRoleCheck) {
    // A missing note, a number in its place, a repeated key and an array instead of an object. The
    // caller is read-only, so a 400 here means that the body was read before the role was looked
    // at.
    for (const char* body : {R"({})", R"({"note":5})", R"({"note":"a","note":"b"})", R"(["note"])"}) {
        const auto reply = put_note("x", body, readonly());
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_TRUE(reply.error().starts_with("Json deserialize error: ")) << reply.body;
    }
    EXPECT_EQ(put_note("x", R"({"note":"n"})", readonly()).status, 403);
    // Reading the flight list needs an admin as well, unlike the list of endpoints.
    EXPECT_EQ(get("/api/telemetry/flights", readonly()).status, 403);
    EXPECT_EQ(app_.get("/api/telemetry/flights").status, 401);
    EXPECT_EQ(stored_note("x"), std::nullopt);
}

// Adds three rows to the base fixture before each test. They are half a second apart, which lets
// the range tests cut between them.
class TrackExportTest : public TelemetryFlightsTest {
protected:
    // The rows are chosen for how they are written out: ordinary values, then zeros with a mode
    // holding a comma and quotes, then a negative latitude and an altitude of 1e-7, which tends to
    // be printed with an exponent.
    void SetUp() override {
        exec(
            "INSERT INTO telemetry_log (ts, lat, lon, alt, relative_alt, vx, vy, vz, hdg, fix_type, satellites, "
            "battery_pct, flight_mode, armed) VALUES "
            "('2026-12-14T10:00:00.000Z', 47.3977419, 8.5455938, 488.2, 0, 12.3, 14.1, 0, 271.5, 3, 11, 87, "
            "'LOITER', 1),"
            "('2026-12-14T10:00:00.500Z', 0, 0, -3.5, 0, 0, 0, 0, 0, 0, 0, 0, 'AUTO, \"test\"', 0),"
            "('2026-12-14T10:00:01.000Z', -33.5, 151.25, 1e-7, 0, 0, 0, 0, 0, 2, 7, 100, 'RTL', 0)");
    }
};

constexpr std::string_view kCsvHeader =
    "ts,lat,lon,alt,relative_alt,groundspeed,airspeed,vz,hdg,fix_type,satellites,battery_pct,flight_mode,armed\n";
// The position in this array is the row number used by the range cases. A field with a comma or
// quote is enclosed in quotes and its inner quotes are doubled. The altitude 1e-7 is written out
// as 0.0000001.
constexpr std::string_view kCsvRows[] = {
    "2026-12-14T10:00:00.000Z,47.3977419,8.5455938,488.2,0,12.3,14.1,0,271.5,3,11,87,LOITER,1\n",
    "2026-12-14T10:00:00.500Z,0,0,-3.5,0,0,0,0,0,0,0,0,\"AUTO, \"\"test\"\"\",0\n",
    "2026-12-14T10:00:01.000Z,-33.5,151.25,0.0000001,0,0,0,0,0,2,7,100,RTL,0\n",
};

TEST_F(TrackExportTest, CsvAndJsonFilesHoldTheRowsOldestFirst) {
    const auto csv = get("/api/telemetry/export");
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv.header("Content-Disposition"), R"(attachment; filename="telemetry.csv")");
    // A chunked reply carries no total length, which fits a file that is sent while its rows are
    // still being read.
    EXPECT_EQ(csv.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(csv.body,
              std::string(kCsvHeader) + std::string(kCsvRows[0]) + std::string(kCsvRows[1]) + std::string(kCsvRows[2]));

    const auto json = get("/api/telemetry/export?format=json");
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    EXPECT_EQ(json.header("Content-Disposition"), R"(attachment; filename="telemetry.json")");
    // Here the columns keep their table names vx and vy, whole-number columns such as satellites
    // have no decimal point while 87.0 does, and 1e-7 keeps its exponent, unlike in the CSV.
    EXPECT_EQ(json.body,
              R"([{"ts":"2026-12-14T10:00:00.000Z","lat":47.3977419,"lon":8.5455938,"alt":488.2,"relative_alt":0.0,)"
              R"("vx":12.3,"vy":14.1,"vz":0.0,"hdg":271.5,"fix_type":3,"satellites":11,"battery_pct":87.0,)"
              R"("flight_mode":"LOITER","armed":1},)"
              R"({"ts":"2026-12-14T10:00:00.500Z","lat":0.0,"lon":0.0,"alt":-3.5,"relative_alt":0.0,"vx":0.0,)"
              R"("vy":0.0,"vz":0.0,"hdg":0.0,"fix_type":0,"satellites":0,"battery_pct":0.0,)"
              R"("flight_mode":"AUTO, \"test\"","armed":0},)"
              R"({"ts":"2026-12-14T10:00:01.000Z","lat":-33.5,"lon":151.25,"alt":1e-7,"relative_alt":0.0,"vx":0.0,)"
              R"("vy":0.0,"vz":0.0,"hdg":0.0,"fix_type":2,"satellites":7,"battery_pct":100.0,)"
              R"("flight_mode":"RTL","armed":0}])");
}

TEST_F(TrackExportTest, RangeAndLimitPickTheRows) {
    struct Case {
        std::string query;
        std::vector<int> rows;
    };
    // With offsets, 11:00:00.5+01:00 and 05:00:00.5-05:00 are both 10:00:00.5 UTC, the time of row
    // 1. The plus sign is sent as %2B because a bare one in a query may be read as a space. An end
    // of 10:00:00.499999 leaves row 1 out, so the bound must not be rounded up to the next
    // millisecond. A limit of 0 really means no rows, unlike in the endpoint list.
    const Case cases[] = {
        // Bounds are moments, whatever their written form; both ends are included.
        {"?start=2026-12-14T10:00:00Z", {0, 1, 2}},
        {"?start=2026-12-14T10:00:00.001Z", {1, 2}},
        {"?end=2026-12-14T10:00:00Z", {0}},
        {"?end=2026-12-14T10:00:00.499999Z", {0}},
        {"?start=2026-12-14T11:00:00.5%2B01:00", {1, 2}},
        {"?end=2026-12-14T05:00:00.5-05:00", {0, 1}},
        {"?start=2026-12-14t10:00:01z", {2}},
        {"?start=2026-12-14T10:00:00.500Z&end=2026-12-14T10:00:00.500Z", {1}},
        {"?limit=2", {0, 1}},
        {"?limit=%2B1", {0}},
        {"?limit=0", {}},
        {"?limit=600000", {0, 1, 2}},
        {"?start=2026-12-14T10%3A00%3A00.100Z", {1, 2}},
        {"?start=2027-01-01T00:00:00Z", {}},
    };
    for (const auto& c : cases) {
        // The expected text starts with the header even when no row matches, so an empty CSV
        // export is the header line alone.
        std::string expected(kCsvHeader);
        for (const int row : c.rows) expected += kCsvRows[row];
        const auto reply = get("/api/telemetry/export" + c.query);
        EXPECT_EQ(reply.status, 200) << c.query;
        EXPECT_EQ(reply.body, expected) << c.query;
    }
    EXPECT_EQ(get("/api/telemetry/export?format=json&limit=0").body, "[]");
}

TEST_F(TrackExportTest, RowsComeInTheOrderWrittenAndTheDefaultRangeHoldsThemAll) {
    // A boot that never got the time, then one whose clock stood behind the first.
    exec(
        "INSERT INTO telemetry_log (ts, flight_mode) VALUES ('1970-01-01T00:01:00.000Z', 'A'), "
        "('1970-01-01T00:00:30.000Z', 'B'), ('1970-01-01T00:01:30.000Z', 'A2'), ('1970-01-01T00:00:31.000Z', 'B2')");
    // Takes the text before the first comma of each line. The header is skipped, and so is the
    // empty piece that the split yields after the last newline.
    const auto stamps = [](const std::string& csv) {
        std::vector<std::string> found;
        for (const auto& line : std::views::split(csv, '\n')) {
            const std::string text(line.begin(), line.end());
            if (!text.empty() && !text.starts_with("ts,")) found.push_back(text.substr(0, text.find(',')));
        }
        return found;
    };
    EXPECT_EQ(
        stamps(get("/api/telemetry/export").body),
        (std::vector<std::string>{"2026-12-14T10:00:00.000Z", "2026-12-14T10:00:00.500Z", "2026-12-14T10:00:01.000Z",
                                  "1970-01-01T00:01:00.000Z", "1970-01-01T00:00:30.000Z", "1970-01-01T00:01:30.000Z",
                                  "1970-01-01T00:00:31.000Z"}));
    // The rows at 1:00 and 1:30 are outside the range, yet the row at 0:31 was written after them.
    // An export that stopped at the first row past the end would miss it.
    EXPECT_EQ(stamps(get("/api/telemetry/export?start=1970-01-01T00:00:30Z&end=1970-01-01T00:00:59Z").body),
              (std::vector<std::string>{"1970-01-01T00:00:30.000Z", "1970-01-01T00:00:31.000Z"}));
}

TEST_F(TrackExportTest, RefusalsOfTheQueryComeBeforeTheRoleAndTheFormatAfter) {
    struct Case {
        std::string query;
        int status;
        std::string body;
    };
    // All of these use read-only claims, so a 400 shows a check made before the role and a 403 one
    // made after. "JSON" is not a valid format, but its value is only judged once the role has
    // passed. 4294967296 is one more than an unsigned 32-bit integer can hold.
    const Case cases[] = {
        {"?limit=-5", 400,
         "Query deserialize error: invalid value for `limit`: expected an unsigned integer of at "
         "most 4294967295"},
        {"?limit=abc", 400,
         "Query deserialize error: invalid value for `limit`: expected an unsigned integer of at "
         "most 4294967295"},
        {"?limit=4294967296", 400,
         "Query deserialize error: invalid value for `limit`: expected an unsigned integer "
         "of at most 4294967295"},
        {"?_=1702550000", 400,
         "Query deserialize error: unknown field `_`, expected one of `start`, `end`, "
         "`format`, `limit`"},
        {"?format=csv&format=json", 400, "Query deserialize error: duplicate field `format`"},
        {"?start=%zz", 400, "Query deserialize error: invalid percent-encoding"},
        {"?format=JSON", 403, R"({"error":"Admin access required"})"},
        {"", 403, R"({"error":"Admin access required"})"},
    };
    for (const auto& c : cases) {
        const auto reply = get("/api/telemetry/export" + c.query, readonly());
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_EQ(reply.body, c.body) << c.query;
    }
    // Anything but an RFC 3339 time, Unix seconds included.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"start", "1797558794"},
                                                                                     {"end", "1797558834"},
                                                                                     {"start", ""},
                                                                                     {"start", "2026-12-14"},
                                                                                     {"end", "2026-12-14T10:00:00"},
                                                                                     {"end", "2026-02-30T10:00:00Z"},
                                                                                     {"start", "yesterday"}}) {
        const auto reply = get("/api/telemetry/export?" + key + "=" + value);
        EXPECT_EQ(reply.status, 400) << key << "=" << value;
        EXPECT_EQ(reply.body,
                  R"({"error":")" + key + R"( must be an RFC 3339 date and time, for example 2026-12-14T23:45:01Z"})")
            << key << "=" << value;
    }
    // The format is matched with its case, and an empty value is refused, although leaving the key
    // out gives CSV.
    for (const char* format : {"JSON", "xml", ""}) {
        const auto reply = get(std::string("/api/telemetry/export?format=") + format);
        EXPECT_EQ(reply.status, 400) << format;
        EXPECT_EQ(reply.body, R"({"error":"format must be 'csv' or 'json'"})") << format;
    }
}

TEST_F(TrackExportTest, LargeFileIsStreamedAndAnUnreadableRowCutsItOff) {
    // The recursive query counts from 1 to 5000 and stamps row i at i seconds past midnight on 15
    // December. The last one falls at 01:23:20, and the SetUp rows of the day before stay below
    // the start bound used here.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO telemetry_log (ts, lat, flight_mode) SELECT strftime('%Y-%m-%dT%H:%M:%fZ', "
        "'2026-12-15', '+' || i || ' seconds'), i * 0.001, 'CRUISE' FROM n");
    const auto whole = get("/api/telemetry/export?start=2026-12-15T00:00:00Z");
    EXPECT_EQ(whole.status, 200);
    // 5000 rows and the header line.
    EXPECT_EQ(std::ranges::count(whole.body, '\n'), 5001);
    EXPECT_GT(whole.body.size(), 4 * 64 * 1024u);

    // A row past the first chunk that is not text where text belongs: no complete file.
    EXPECT_EQ(app_.services().database->lock()->exec(
                  "UPDATE telemetry_log SET flight_mode = X'ff' WHERE ts = '2026-12-15T01:00:00.000Z'"),
              1);
    // By the time the bad row is reached, status 200 and part of the body are already sent, so the
    // failure can only show as a broken-off reply, which the client reports by throwing.
    EXPECT_THROW(get("/api/telemetry/export?start=2026-12-15T00:00:00Z"), std::exception);
    // The first row unreadable: the export fails before anything is sent.
    const auto failed = get("/api/telemetry/export?start=2026-12-15T01:00:00.000Z");
    EXPECT_EQ(failed.status, 500);
    // The cut to 100 characters keeps the failure output short if the whole file were returned
    // instead; the expected text is shorter than that.
    EXPECT_EQ(failed.body.substr(0, 100), R"({"error":"Internal server error"})");
}

}  // namespace
}  // namespace brix
