/*
 * Turns rows of telemetry_log into flight summaries. walk_track_log reads rows by ascending id,
 * sample_from_row makes a typed sample of each or drops it, and FlightSplitter::add opens, extends
 * or closes the FlightBuilder that holds the running totals. Closed flights gather in flights_,
 * while settled_ trails behind as the row a later walk can start after. Samples have to reach the
 * splitter in written order, since a gap is measured against the sample before. attach_notes comes
 * last, because it turns the list from oldest first to newest first.
 */
#include "services/telemetry/views/flights.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/strict_columns.hpp"

namespace brix::telemetry {
namespace {

constexpr double kEarthRadiusM = 6371009;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// The columns a walk reads, the row's id last.
constexpr std::string_view kWalkColumns = "ts, lat, lon, alt, vx, fix_type, flight_mode, armed, id";

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The row (read with kWalkColumns), or nothing when a column does not hold its type or ts is not
// a time.
std::optional<FlightSample> sample_from_row(SQLite::Statement& row) {
    try {
        // The indexes are positions in kWalkColumns, so reordering that list without changing them
        // would fill the wrong fields.
        FlightSample sample{
            .id = row.getColumn(8).getInt64(),
            .ts = db::text_at(row, 0),
            .time = {},
            .lat = db::real_at(row, 1),
            .lon = db::real_at(row, 2),
            .alt = static_cast<float>(db::real_at(row, 3)),
            .groundspeed = static_cast<float>(db::real_at(row, 4)),
            .fix_type = db::int32_at(row, 5),
            .flight_mode = db::text_at(row, 6),
            .armed = db::int32_at(row, 7) != 0,
        };
        const auto time = parse_rfc3339(sample.ts);
        if (!time) return std::nullopt;
        sample.time = *time;
        return sample;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Haversine on a sphere, altitude ignored. From (0, 0) to (1, 0) the half angle is 0.5 degrees,
// doubled back to 1 degree, which gives about 111195 m. Longitudes 179 and -179 come out 2 degrees
// apart, as the squared sine takes the short way round.
double haversine_m(double lat1, double lon1, double lat2, double lon2) {
    const double half_dlat = std::sin((lat2 - lat1) * kRadiansPerDegree * 0.5);
    const double half_dlon = std::sin((lon2 - lon1) * kRadiansPerDegree * 0.5);
    const double a = half_dlat * half_dlat +
                     std::cos(lat1 * kRadiansPerDegree) * std::cos(lat2 * kRadiansPerDegree) * half_dlon * half_dlon;
    return 2 * std::asin(std::sqrt(a)) * kEarthRadiusM;
}

// AUTO at 0.4 gives AUTO_DISARM, but at 0.5 or more, or with a NaN speed, it falls through to
// AUTO_END. A mode without a case of its own keeps its name in upper case: loiter gives
// LOITER_END.
std::string end_reason(const std::string& last_mode, float last_groundspeed) {
    const std::string mode = ascii_upper(last_mode);
    if (mode.empty()) return "UNKNOWN";
    if (mode == "RTL") return "RTL";
    if (mode == "LAND") return "LANDED";
    if (mode == "AUTO" && last_groundspeed < 0.5F) return "AUTO_DISARM";
    for (const char* manual : {"ACRO", "FBWA", "MANUAL", "CRUISE", "STABILIZE"})
        if (mode == manual) return "DISARMED";
    return mode + "_END";
}

void FlightBuilder::add_sample(const FlightSample& sample) {
    if (samples_ == 0) {
        first_id_ = sample.id;
        start_ts_ = sample.ts;
        start_time_ = sample.time;
    }
    last_id_ = sample.id;
    end_ts_ = sample.ts;
    end_time_ = sample.time;
    ++samples_;
    // A NaN moves neither bound.
    if (sample.alt < min_alt_) min_alt_ = sample.alt;
    // Tested apart from the minimum, not as its else: the bounds start at plus and minus infinity,
    // so the first altitude has to set both.
    if (sample.alt > max_alt_) max_alt_ = sample.alt;
    if (sample.groundspeed > max_groundspeed_) max_groundspeed_ = sample.groundspeed;
    last_groundspeed_ = sample.groundspeed;
    // A sample without a mode leaves last_mode_ as it was, so end_reason may pair an earlier
    // sample's mode with the last sample's speed.
    if (!sample.flight_mode.empty()) {
        if (std::ranges::find(flight_modes_, sample.flight_mode) == flight_modes_.end())
            flight_modes_.push_back(sample.flight_mode);
        last_mode_ = sample.flight_mode;
    }
    // Samples without a 3D fix are passed over without breaking the chain of fixes.
    if (sample.fix_type > 2) {
        // The first fix just starts the chain. With fixes at A and C and none at B between them,
        // the straight line from A to C is added.
        if (previous_fix_)
            distance_m_ += haversine_m(previous_fix_->first, previous_fix_->second, sample.lat, sample.lon);
        previous_fix_ = {sample.lat, sample.lon};
    }
}

std::optional<FlightSummary> FlightBuilder::finish() const {
    if (samples_ < kMinSamples) return std::nullopt;
    // Built from the totals without changing them, so a flight still open can be summarized too.
    // Dividing by 1000.0 keeps the fraction: 10500 ms is 10.5 s. An altitude bound left infinite,
    // as when each altitude was NaN, is given as 0.
    return FlightSummary{
        .first_row_id = first_id_,
        .last_row_id = last_id_,
        .start_ts = start_ts_,
        .end_ts = end_ts_,
        .duration_s = static_cast<double>(milliseconds_between(start_time_, end_time_)) / 1000.0,
        .samples = samples_,
        .min_alt = std::isfinite(min_alt_) ? min_alt_ : 0,
        .max_alt = std::isfinite(max_alt_) ? max_alt_ : 0,
        .max_groundspeed = max_groundspeed_,
        .flight_modes = flight_modes_,
        .distance_m = distance_m_,
        .end_reason = end_reason(last_mode_, last_groundspeed_),
        .note = {},
    };
}

FlightSplitter::FlightSplitter(std::vector<FlightSummary> closed, WalkEnd settled)
    : flights_(std::move(closed)), settled_(std::move(settled)) {}

void FlightSplitter::add(const FlightSample& sample) {
    if (sample.flight_mode.starts_with(kTrackGapMark)) {
        // The rows after it were lost by the server, not the vehicle: the flight goes on.
        across_write_gap_ = true;
    } else {
        // Telemetry stopped in between, or another boot whose clock was not set began again at
        // the same early times: the gap ends the flight, the sample may start the next.
        const bool across_write_gap = std::exchange(across_write_gap_, false);
        // One mark excuses just the gap up to the next sample, as the exchange has cleared the
        // flag. Otherwise 10000 ms either way still belongs to the flight and 10001 ms closes it,
        // after which an armed sample opens a new one below.
        if (open_ && previous_time_ && !across_write_gap) {
            const auto gap = milliseconds_between(*previous_time_, sample.time);
            if (gap > kMaxGapMs || gap < -kMaxGapMs) close();
        }
        if (sample.armed) {
            if (!open_) open_.emplace();
            open_->add_sample(sample);
        } else if (open_) {
            // The disarmed sample is not added, so the flight ends at its last armed one.
            close();
        }
    }
    previous_time_ = sample.time;
    // Stands still while a flight is open. With row 1 disarmed, 2 to 6 armed and 7 disarmed,
    // settled_ stays at 1 until row 7 moves it to 7.
    if (!open_) {
        settled_.id = sample.id;
        settled_.ts = sample.ts;  // in place: a walk reads millions of rows
    }
}

// A flight closed by a gap whose next sample was armed is in flights_ already, yet settled_ still
// lies before it. It is left out here, since a walk from settled_ will find it again and would
// list it twice.
std::vector<FlightSummary> FlightSplitter::closed_before_settled() const {
    std::vector<FlightSummary> closed;
    for (const auto& flight : flights_)
        if (flight.last_row_id < settled_.id) closed.push_back(flight);
    return closed;
}

// Needs an open flight. A run below kMinSamples is dropped without a trace.
void FlightSplitter::close() {
    if (auto flight = open_->finish()) flights_.push_back(std::move(*flight));
    open_.reset();
}

std::vector<FlightSummary> FlightSplitter::flights() const {
    auto found = flights_;
    if (open_)
        if (auto flight = open_->finish()) found.push_back(std::move(*flight));
    return found;
}

bool FlightSplitter::open_before(std::int64_t first_id) const {
    return open_ && open_->first_id() < first_id;
}

std::optional<std::int64_t> FlightSplitter::forget_before(std::int64_t first_id) {
    std::optional<std::int64_t> cut;
    // Looked for before the erase, which removes these flights as well. With first_id 10, a flight
    // over rows 5 to 20 gives 20, and one over rows 3 to 8 is dropped without setting the cut. The
    // open flight is not touched; open_before tells about that one.
    for (const auto& flight : flights_)
        if (flight.first_row_id < first_id && flight.last_row_id >= first_id) cut = flight.last_row_id;
    std::erase_if(flights_, [&](const FlightSummary& flight) { return flight.first_row_id < first_id; });
    return cut;
}

// Nothing is sorted here: the caller must pass older flights, oldest first, to keep the order of
// the list.
void FlightSplitter::put_first(std::vector<FlightSummary> earlier) {
    flights_.insert(flights_.begin(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
}

std::vector<FlightSummary> FlightSplitter::finish() {
    if (open_) close();
    return std::move(flights_);
}

std::expected<WalkEnd, std::string> walk_track_log(SQLite::Database& db, FlightSplitter& splitter,
                                                   std::int64_t after_id, std::int64_t up_to_id) {
    // With no row to read, the result is after_id itself with an empty ts.
    WalkEnd end{.id = after_id, .ts = {}};
    try {
        // By id, the order the rows were written in, through the table's own order.
        SQLite::Statement rows(db, fmt::format("SELECT {} FROM telemetry_log WHERE id > ?1 AND (?2 = 0 OR id <= ?2) "
                                               "ORDER BY id ASC",
                                               kWalkColumns));
        rows.bind(1, after_id);
        // The limit is inclusive: after 100 and up to 250 reads rows 101 to 250.
        rows.bind(2, up_to_id);
        try {
            while (rows.executeStep()) {
                // Set before the row is parsed, so an unreadable row still moves the end forward
                // and is not read again by a walk that goes on from there.
                end.id = rows.getColumn(8).getInt64();
                end.ts = rows.getColumn(0).getString();
                if (auto sample = sample_from_row(rows)) splitter.add(*sample);
            }
        } catch (const SQLite::Exception&) {
            // A failure in the middle of the read ends the log there.
        }
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return end;
}

std::optional<WalkEnd> last_disarmed_before(SQLite::Database& db, std::int64_t before_id) {
    SQLite::Statement rows(db,
                           fmt::format("SELECT {} FROM telemetry_log WHERE id < ?1 ORDER BY id DESC", kWalkColumns));
    rows.bind(1, before_id);
    // Goes backwards and stops at the first match, so the cost grows with the length of the armed
    // stretch just before before_id.
    while (rows.executeStep())
        if (auto sample = sample_from_row(rows); sample && !sample->armed) return WalkEnd{sample->id, sample->ts};
    return std::nullopt;
}

std::expected<void, std::string> attach_notes(SQLite::Database& db, std::vector<FlightSummary>& flights) {
    // Done before anything can fail, so the order is newest first even when an error is returned.
    // A second call on the same list would turn it back.
    std::ranges::reverse(flights);
    if (flights.empty()) return {};
    try {
        SQLite::Statement note(db, "SELECT note FROM flight_notes WHERE start_ts = ?1");
        for (auto& flight : flights) {
            try {
                // One prepared statement serves all the flights, and SQLite refuses to bind to one
                // that has been stepped and not reset. The handler below would then hide the
                // failure as a missing note.
                note.reset();
                note.bind(1, flight.start_ts);
                if (note.executeStep()) flight.note = db::text_at(note, 0);
            } catch (const std::exception&) {
                // A note that cannot be read is shown as none.
            }
        }
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

}  // namespace brix::telemetry
