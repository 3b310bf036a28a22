// The flight list's walk of the track log as stored in the database (tables flight_walk and
// walked_flights): the last row the walk read after which no flight was open, and the flights
// that ended before it, so that a start goes on from that row instead of reading the whole log.
// Derived from telemetry_log alone: a stored walk that no longer matches the log is not used,
// and the log is walked afresh.
//
// Writes run on the shared connection (call with it locked); the load on the walk's read-only
// connection. Every failure comes back as the database's message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "services/telemetry/views/flights.hpp"

namespace brix::telemetry {

struct StoredWalk {
    std::int64_t token = 0;              // new at every write: an equal token, an equal walk
    std::int64_t first_row_id = 0;       // the log's first row when it was stored
    WalkEnd resume;                      // no flight was open after this row
    std::vector<FlightSummary> flights;  // every flight that ended before it, oldest first
};

// The stored walk when its last row still holds the stamp it read, nothing when none is stored or
// it does not (the rows were removed or stamped anew since), or when its flights do not fit the
// log's row ids (ascending, apart, between the log's first row and that last one, no more samples
// than rows), so it never holds more than the log could. Like the walk kept in memory, it is not
// checked row by row: that would read the rows again, at random places on the disk.
std::expected<std::optional<StoredWalk>, std::string> load_flight_walk(SQLite::Database& db);

// Stores the walk, unless its last row no longer holds the stamp it read (the log changed since:
// nothing is written). When the stored walk is still the one with the token `over`, only the
// flights it lacks are written. Returns the token of what is stored now.
std::expected<std::int64_t, std::string> store_flight_walk(SQLite::Database& db, const StoredWalk& walk,
                                                           std::int64_t over);

// Drops the stored walk: the next start walks the log afresh. Throws SQLite::Exception.
void forget_flight_walk(SQLite::Database& db);

// Moves the stored walk back to the last row before first_id after which no flight can be open,
// with the flights that ended before it: the rows from first_id on are about to change their
// stamps. Throws SQLite::Exception.
void cut_flight_walk(SQLite::Database& db, std::int64_t first_id);

}  // namespace brix::telemetry
