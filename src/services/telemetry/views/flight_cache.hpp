// The flights of the track log, kept between listings: a listing reads only the rows written
// since the last one (by id, the order they were written in), so a month of track costs what its
// last minutes do; only the first listing after a start reads the whole log. What was read is
// checked first: flights whose rows the prune removed are dropped (one it cut short is read again
// from its first remaining row), and when the last row read is gone or stamped anew (a step of the
// wall clock moved the rows, a restore replaced the file) the log is read afresh.
//
// Threads: any. The lock guards the walk kept between listings and is never held across a read:
// a listing copies it, reads on, and stores what it read.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "services/telemetry/views/flights.hpp"

namespace brix::telemetry {

class FlightCache {
public:
    // Every flight in the log with its note, newest first, read on the given (read-only)
    // connection; a statement that cannot be prepared fails with the database's message.
    std::expected<std::vector<FlightSummary>, std::string> flights(SQLite::Database& db);

private:
    struct Walk {
        FlightSplitter splitter;
        std::int64_t first_id = 0;  // the first row when it was last read
        WalkEnd last;               // the last row read
    };

    // Brings the walk up to the log's present state.
    static std::expected<void, std::string> catch_up(SQLite::Database& db, Walk& walk);

    std::mutex mutex_;  // guards walk_
    Walk walk_;
};

}  // namespace brix::telemetry
