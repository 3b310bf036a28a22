// Flights derived from the track log: a flight is a run of at least five consecutive armed samples
// with no gap over ten seconds either way, in the order the samples were written (boots whose clock
// was not set stamp the same early times). Every listing goes on from where the last walk stopped,
// kept in memory and in the database (flight_cache.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "clock/rfc3339.hpp"

namespace brix::telemetry {

struct FlightSummary {
    std::int64_t first_row_id = 0;  // the rows of the log it was read from
    std::int64_t last_row_id = 0;
    std::string start_ts;  // ts text of the first sample, as stored
    std::string end_ts;
    double duration_s = 0;  // to the millisecond
    std::uint32_t samples = 0;
    float min_alt = 0;
    float max_alt = 0;
    float max_groundspeed = 0;
    std::vector<std::string> flight_modes;  // distinct, in order of first appearance
    double distance_m = 0;                  // between samples with a 3D fix
    std::string end_reason;
    std::string note;
};

// One row of the log as the walk reads it.
struct FlightSample {
    std::int64_t id = 0;
    std::string ts;
    UtcInstant time;
    double lat = 0;
    double lon = 0;
    float alt = 0;
    float groundspeed = 0;
    std::int32_t fix_type = 0;
    std::string flight_mode;
    bool armed = false;
};

// The running totals of the flight being read.
class FlightBuilder {
public:
    static constexpr std::uint32_t kMinSamples = 5;

    void add_sample(const FlightSample& sample);
    std::int64_t first_id() const { return first_id_; }
    // The summary, or nothing for a run too short to be a flight.
    std::optional<FlightSummary> finish() const;

private:
    std::optional<std::pair<double, double>> previous_fix_;  // latitude, longitude
    std::int64_t first_id_ = 0, last_id_ = 0;
    std::string start_ts_, end_ts_;
    UtcInstant start_time_, end_time_;
    std::vector<std::string> flight_modes_;
    std::string last_mode_;
    double distance_m_ = 0;
    std::uint32_t samples_ = 0;
    float min_alt_ = std::numeric_limits<float>::infinity();
    float max_alt_ = -std::numeric_limits<float>::infinity();
    float max_groundspeed_ = 0;
    float last_groundspeed_ = 0;
};

// Great-circle distance in metres between two points given in degrees.
double haversine_m(double lat1, double lon1, double lat2, double lon2);

// How a flight ended, from its last flight mode and last ground speed.
std::string end_reason(const std::string& last_mode, float last_groundspeed);

// A row of the log by its id and its stamp as stored.
struct WalkEnd {
    std::int64_t id = 0;
    std::string ts;

    bool operator==(const WalkEnd&) const = default;
};

// The flight mode text that begins a mark of rows the logger failed to write (a full card):
// the mark stands where the gap began and carries its cause; the gap ends at the next row.
inline constexpr std::string_view kTrackGapMark = "TRACK_GAP";

// Splits the samples, in the order they were written, into flights, oldest first. A gap of the
// server's own making (after a track-gap mark) neither ends a flight nor counts as a sample.
class FlightSplitter {
public:
    static constexpr std::int64_t kMaxGapMs = 10'000;

    FlightSplitter() = default;
    // Goes on after the row `settled`, where the walk that found `closed` stood with no flight open.
    FlightSplitter(std::vector<FlightSummary> closed, WalkEnd settled);

    void add(const FlightSample& sample);
    // The last sample after which no flight was open: a walk may go on after it with nothing but
    // the flights that ended before it.
    const WalkEnd& settled() const { return settled_; }
    std::vector<FlightSummary> closed_before_settled() const;
    // Every flight found so far, the open one as if it ended with the last sample.
    std::vector<FlightSummary> flights() const;
    // Whether the open flight began before the row first_id.
    bool open_before(std::int64_t first_id) const;
    // Drops the closed flights that began before the row first_id (the prune removed their
    // rows, all or the first ones), and gives the last row of the latest one that went on past
    // it, whose rest is to be read again.
    std::optional<std::int64_t> forget_before(std::int64_t first_id);
    // Flights read again from rows before every flight found so far.
    void put_first(std::vector<FlightSummary> earlier);
    // Closes the open flight and hands over every flight found.
    std::vector<FlightSummary> finish();

private:
    void close();

    std::optional<FlightBuilder> open_;
    std::optional<UtcInstant> previous_time_;
    bool across_write_gap_ = false;  // the sample before was a track-gap mark
    std::vector<FlightSummary> flights_;
    WalkEnd settled_;
};

// Feeds the rows of the log from after_id up to and including up_to_id (all when 0), in the
// order they were written, to the splitter; returns the id and ts of the last row read.
// Unreadable rows are passed over and a failure in the middle of the walk ends it; only a
// statement that cannot be prepared fails, with the database's message.
std::expected<WalkEnd, std::string> walk_track_log(SQLite::Database& db, FlightSplitter& splitter,
                                                   std::int64_t after_id, std::int64_t up_to_id = 0);

// The last row before the row `before_id` after which no flight can be open, whatever came before
// it: a readable disarmed row; nothing when there is none. Throws SQLite::Exception.
std::optional<WalkEnd> last_disarmed_before(SQLite::Database& db, std::int64_t before_id);

// Attaches each flight's note, and puts the newest first.
std::expected<void, std::string> attach_notes(SQLite::Database& db, std::vector<FlightSummary>& flights);

}  // namespace brix::telemetry
