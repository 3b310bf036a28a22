// The track export: a time slice of the track log, in the order its rows were written (so two
// boots whose clocks overlapped never interleave), as a CSV or a JSON file that is written while
// it is read. Each export reads on a read-only connection of its own, inside
// one read snapshot, so the file is consistent and no user of the shared connection waits for
// it; only one chunk of the file is held at a time.
//
// Threads: an export is used by one thread at a time (the blocking-pool task that asks for the
// next chunk); it has no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace brix::telemetry {

enum class ExportFormat { kCsv, kJson };

struct ExportRange {
    std::optional<std::string> start;  // lowest stored ts included, compared as text; none: no bound
    std::optional<std::string> end;    // highest stored ts included
    std::uint32_t limit = 0;
};

enum class RangeEdge { kStart, kEnd };

// The stored stamp (YYYY-MM-DDTHH:MM:SS.mmmZ) that bounds a range at an RFC 3339 time: the first
// millisecond at or after it for a start, the last at or before it for an end, so a stamp is in
// the range exactly when its moment is. Nothing when the text is not an RFC 3339 time.
std::optional<std::string> track_stamp_bound(std::string_view rfc3339, RangeEdge edge);

// One stored sample, in the types the file shows it with.
struct TrackRow {
    std::string ts;
    double lat = 0;
    double lon = 0;
    float alt = 0;
    float relative_alt = 0;
    float vx = 0;  // ground speed
    float vy = 0;  // airspeed
    float vz = 0;
    float hdg = 0;
    std::int32_t fix_type = 0;
    std::int32_t satellites = 0;
    float battery_pct = 0;
    std::string flight_mode;
    std::int32_t armed = 0;
};

inline constexpr std::string_view kCsvHeader =
    "ts,lat,lon,alt,relative_alt,groundspeed,airspeed,vz,hdg,fix_type,satellites,battery_pct,flight_mode,armed\n";

// One CSV line with its line feed; a text field is quoted only when it holds a comma, a quote,
// CR or LF.
std::string csv_line(const TrackRow& row);
// One JSON object, keys in the column order, without blanks.
std::string json_object(const TrackRow& row);

class TrackExport {
public:
    // Chunks are cut once they reach this size.
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    // Runs the range query on the reader and reads its first row, so that a database which
    // cannot serve the export fails here, before any byte of the file is sent.
    static std::expected<std::unique_ptr<TrackExport>, std::string> open(SQLite::Database reader,
                                                                         const ExportRange& range, ExportFormat format);

    // The next piece of the file; nothing once it is complete. A row that cannot be read
    // throws SQLite::Exception: the file must then be cut off, never ended as if whole.
    std::optional<std::string> next_chunk();

private:
    TrackExport(SQLite::Database reader, ExportFormat format);
    // The next row, or nothing at the end.
    std::optional<TrackRow> step();

    SQLite::Database reader_;
    std::optional<SQLite::Statement> rows_;  // declared after the connection it runs on
    ExportFormat format_;
    std::optional<TrackRow> pending_;  // read, not yet written
    std::size_t written_rows_ = 0;
    bool started_ = false;
    bool done_ = false;
};

}  // namespace brix::telemetry
