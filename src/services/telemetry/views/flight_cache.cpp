#include "services/telemetry/views/flight_cache.hpp"

#include <SQLiteCpp/Statement.h>

namespace brix::telemetry {
namespace {

// The first row's id, and whether the row `id` still holds the stamp `ts`.
struct LogState {
    std::int64_t first_id = 0;
    bool last_unchanged = false;
};

LogState log_state(SQLite::Database& db, const WalkEnd& last) {
    LogState state;
    try {
        SQLite::Statement first(db, "SELECT COALESCE(MIN(id), 0) FROM telemetry_log");
        if (first.executeStep()) state.first_id = first.getColumn(0).getInt64();
        SQLite::Statement stamp(db, "SELECT ts FROM telemetry_log WHERE id = ?1");
        stamp.bind(1, last.id);
        state.last_unchanged = stamp.executeStep() && stamp.getColumn(0).getString() == last.ts;
    } catch (const SQLite::Exception&) {
        // Read afresh.
    }
    return state;
}

}  // namespace

std::expected<void, std::string> FlightCache::catch_up(SQLite::Database& db, Walk& walk) {
    const auto state = log_state(db, walk.last);
    if (walk.last.id == 0 || !state.last_unchanged || walk.splitter.open_before(state.first_id)) walk = Walk{};
    if (state.first_id > walk.first_id && walk.last.id != 0) {
        if (const auto cut = walk.splitter.forget_before(state.first_id)) {
            FlightSplitter rest;
            auto read = walk_track_log(db, rest, state.first_id - 1, *cut);
            if (!read) return std::unexpected(read.error());
            walk.splitter.put_first(rest.finish());
        }
    }
    walk.first_id = state.first_id;
    auto read = walk_track_log(db, walk.splitter, walk.last.id);
    if (!read) return std::unexpected(read.error());
    if (read->id != walk.last.id) walk.last = std::move(*read);
    return {};
}

std::expected<std::vector<FlightSummary>, std::string> FlightCache::flights(SQLite::Database& db) {
    Walk walk;
    {
        std::lock_guard lock(mutex_);
        walk = walk_;
    }
    if (auto caught_up = catch_up(db, walk); !caught_up) return std::unexpected(caught_up.error());
    auto found = walk.splitter.flights();
    {
        std::lock_guard lock(mutex_);
        walk_ = std::move(walk);  // a listing that ran beside this one only read less
    }
    if (auto noted = attach_notes(db, found); !noted) return std::unexpected(noted.error());
    return found;
}

}  // namespace brix::telemetry
