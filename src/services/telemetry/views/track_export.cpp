/*
 * Streams stored track rows as CSV or JSON text in bounded pieces. open builds the query, binds
 * its values and reads one row ahead into pending_; next_chunk then formats the pending row, steps
 * to the next and repeats until the chunk is large enough. An empty pending_ marks the end, at
 * which point the closing text is written and the statement released. The column order is shared
 * by the query, step and both row formatters, so a change to one has to be made in all of them.
 * track_stamp_bound turns a caller's time into the text form the query compares.
 */
#include "services/telemetry/views/track_export.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "clock/rfc3339.hpp"
#include "db/strict_columns.hpp"
#include "text/number_text.hpp"

namespace brix::telemetry {
namespace {

// RFC 4180 quoting, kept to the fields that need it so that ordinary rows stay unquoted.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside the field is doubled: a"b is written as "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// The result already has its surrounding quotes and escapes, so json_object inserts it into the
// format string without adding quotes.
std::string json_string(const std::string& text) {
    return boost::json::serialize(boost::json::string(text));
}

float real_as_float(SQLite::Statement& row, int index) {
    return static_cast<float>(db::real_at(row, index));
}

// Builds just the conditions that have a bound; an end without a start must open with WHERE
// instead of AND. The values are left as named parameters, and open has to bind the same names
// under the same conditions.
std::string range_query(const ExportRange& range) {
    std::string sql =
        "SELECT ts, lat, lon, alt, relative_alt, vx, vy, vz, hdg, fix_type, satellites, battery_pct, flight_mode, "
        "armed FROM telemetry_log";
    if (range.start) sql += " WHERE ts >= :start";
    if (range.end) sql += range.start ? " AND ts <= :end" : " WHERE ts <= :end";
    return sql + " ORDER BY id ASC LIMIT :limit";
}

}  // namespace

std::optional<std::string> track_stamp_bound(std::string_view rfc3339, RangeEdge edge) {
    using namespace std::chrono;
    const auto instant = parse_rfc3339(rfc3339);
    if (!instant) return std::nullopt;
    // Whole milliseconds, rounded into the range; the stored texts span years 0000 to 9999.
    constexpr std::int64_t kFirstMs = -62'167'219'200'000;  // 0000-01-01T00:00:00Z
    constexpr std::int64_t kLastMs = 253'402'300'799'999;   // 9999-12-31T23:59:59.999Z
    // The division drops the part below a millisecond, which suits an end bound. With 345678900 ns
    // an end gets .345, while a start is raised to .346 so that the stamp .345, which lies before
    // the requested moment, stays out.
    auto ms = instant->seconds * 1000 + instant->nanos / 1'000'000;
    if (edge == RangeEdge::kStart && instant->nanos % 1'000'000 != 0) ++ms;
    // Clamping comes after the rounding: a start at 9999-12-31T23:59:59.9995Z would otherwise move
    // into year 10000, whose five digits break the fixed width that text comparison relies on.
    ms = std::clamp(ms, kFirstMs, kLastMs);
    const sys_time<milliseconds> time{milliseconds(ms)};
    // floor rounds towards the past, so times before 1970 keep a positive time of day: -1 ms
    // becomes 1969-12-31 at 23:59:59.999.
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock_time(time - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock_time.hours().count(), clock_time.minutes().count(), clock_time.seconds().count(),
                       clock_time.subseconds().count());
}

// The arguments must follow kCsvHeader, where vx and vy appear as groundspeed and airspeed.
std::string csv_line(const TrackRow& row) {
    using text::plain_number;
    return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", csv_field(row.ts), plain_number(row.lat),
                       plain_number(row.lon), plain_number(row.alt), plain_number(row.relative_alt),
                       plain_number(row.vx), plain_number(row.vy), plain_number(row.vz), plain_number(row.hdg),
                       row.fix_type, row.satellites, plain_number(row.battery_pct), csv_field(row.flight_mode),
                       row.armed);
}

// Doubled braces are fmt's escape for a literal brace. Unlike the CSV header, the keys keep the
// names vx and vy.
std::string json_object(const TrackRow& row) {
    using text::json_number;
    return fmt::format(R"({{"ts":{},"lat":{},"lon":{},"alt":{},"relative_alt":{},"vx":{},"vy":{},"vz":{},"hdg":{},)"
                       R"("fix_type":{},"satellites":{},"battery_pct":{},"flight_mode":{},"armed":{}}})",
                       json_string(row.ts), json_number(row.lat), json_number(row.lon), json_number(row.alt),
                       json_number(row.relative_alt), json_number(row.vx), json_number(row.vy), json_number(row.vz),
                       json_number(row.hdg), row.fix_type, row.satellites, json_number(row.battery_pct),
                       json_string(row.flight_mode), row.armed);
}

TrackExport::TrackExport(SQLite::Database reader, ExportFormat format) : reader_(std::move(reader)), format_(format) {}

std::expected<std::unique_ptr<TrackExport>, std::string> TrackExport::open(SQLite::Database reader,
                                                                           const ExportRange& range,
                                                                           ExportFormat format) {
    try {
        // Uses new because the constructor is private and std::make_unique could not call it.
        std::unique_ptr<TrackExport> file(new TrackExport(std::move(reader), format));
        file->rows_.emplace(file->reader_, range_query(range));
        if (range.start) file->rows_->bind(":start", *range.start);
        if (range.end) file->rows_->bind(":end", *range.end);
        file->rows_->bind(":limit", static_cast<std::int64_t>(range.limit));
        // Reads the first row inside the try block, so a failing query becomes the returned error
        // text. An empty result is no error; it leaves pending_ empty.
        file->pending_ = file->step();
        return file;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// The indexes are positions in the select list of range_query. After the end has been reached it
// must not be called again; next_chunk ensures this by stepping only while pending_ holds a row.
std::optional<TrackRow> TrackExport::step() {
    if (!rows_->executeStep()) return std::nullopt;
    auto& row = *rows_;
    return TrackRow{
        .ts = db::text_at(row, 0),
        .lat = db::real_at(row, 1),
        .lon = db::real_at(row, 2),
        .alt = real_as_float(row, 3),
        .relative_alt = real_as_float(row, 4),
        .vx = real_as_float(row, 5),
        .vy = real_as_float(row, 6),
        .vz = real_as_float(row, 7),
        .hdg = real_as_float(row, 8),
        .fix_type = db::int32_at(row, 9),
        .satellites = db::int32_at(row, 10),
        .battery_pct = real_as_float(row, 11),
        .flight_mode = db::text_at(row, 12),
        .armed = db::int32_at(row, 13),
    };
}

std::optional<std::string> TrackExport::next_chunk() {
    if (done_) return std::nullopt;
    std::string chunk;
    if (!started_) {
        started_ = true;
        chunk = format_ == ExportFormat::kCsv ? std::string(kCsvHeader) : "[";
    }
    // The size is tested before a row is added, so a chunk can exceed kChunkBytes by part of a
    // row, but a row is never split.
    while (pending_ && chunk.size() < kChunkBytes) {
        if (format_ == ExportFormat::kCsv) {
            chunk += csv_line(*pending_);
        } else {
            // written_rows_ counts across chunks, so the comma is also right for the first row of
            // a later chunk.
            if (written_rows_ > 0) chunk += ',';
            chunk += json_object(*pending_);
        }
        ++written_rows_;
        // If this throws, the rows gathered in the local chunk are lost with it, so the export
        // cannot be resumed.
        pending_ = step();
    }
    // Also reached on the first call when nothing matched: the CSV is then the header alone and
    // the JSON is "[]".
    if (!pending_) {
        if (format_ == ExportFormat::kJson) chunk += ']';
        done_ = true;
        // Ends the read snapshot now rather than when the answer has gone out.
        rows_.reset();
    }
    return chunk;
}

}  // namespace brix::telemetry
