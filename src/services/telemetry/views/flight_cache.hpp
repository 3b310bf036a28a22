// The flights of the track log, kept between listings and across starts: a listing reads only
// the rows written since the walk last stopped (by id, the order they were written in). The walk
// is kept in memory, and in the database at the last row after which no flight was open
// (flight_walk_store.hpp), so the first listing after a start reads only the rows since then; a
// background pass every minute keeps that stored walk close behind the log.
//
// What was read is checked first: flights whose rows the prune removed are dropped (one it cut
// short is read again from its first remaining row), and when the last row read is gone or
// stamped anew (a step of the wall clock moved the rows, a restore replaced the file, the file was
// changed while the server was down) the walk goes on from the stored one, or when that no longer
// matches the log either, the log is read afresh.
//
// Threads: any. The lock guards the walk kept in memory and is never held across a read: a
// listing copies it, reads on a read-only connection, stores what it read in the database under
// the shared connection's lock for a few statements, and keeps it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "clock/clock.hpp"
#include "services/telemetry/views/flights.hpp"

namespace brix {

class Database;

namespace telemetry {

class FlightCache {
public:
    explicit FlightCache(Database& database) : database_(database) {}

    // Every flight in the log with its note, newest first, read on the given (read-only)
    // connection; a statement that cannot be prepared fails with the database's message.
    std::expected<std::vector<FlightSummary>, std::string> flights(SQLite::Database& reader);

    // One background pass: reads the rows written since the last walk and stores where it stopped.
    std::expected<void, std::string> keep();

private:
    struct Walk {
        FlightSplitter splitter;
        std::int64_t first_id = 0;      // the first row when it was last read
        WalkEnd last;                   // the last row read
        std::int64_t stored_token = 0;  // of the stored walk it was loaded from or last wrote
        std::int64_t stored_at = 0;     // the row that stored walk stopped at
    };

    // Brings the kept walk up to the log's present state and stores it; every flight it has found.
    std::expected<std::vector<FlightSummary>, std::string> walked(SQLite::Database& reader);
    // Brings the walk up to the log's present state, all read in one snapshot of the log.
    static std::expected<void, std::string> catch_up(SQLite::Database& reader, Walk& walk);
    void store(Walk& walk);

    Database& database_;
    std::mutex mutex_;  // guards walk_
    Walk walk_;
};

// Body of the flight-walk thread: a keeping pass every minute until the stop is requested.
void run_flight_walk(std::shared_ptr<FlightCache> flights, const Clock& clock, std::stop_token stop);

}  // namespace telemetry
}  // namespace brix
