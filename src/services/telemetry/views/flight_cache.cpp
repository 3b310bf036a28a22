#include "services/telemetry/views/flight_cache.hpp"

#include <optional>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "clock/periodic.hpp"
#include "db/database.hpp"
#include "db/stamped_rows.hpp"
#include "services/telemetry/views/flight_walk_store.hpp"

namespace brix::telemetry {
namespace {

constexpr std::chrono::minutes kKeepEvery{1};

// The first row's id, whether the row `id` still holds the stamp `ts`, and the first row whose
// stamp a step of the clock has yet to move.
struct LogState {
    std::int64_t first_id = 0;
    bool last_unchanged = false;
    std::optional<std::int64_t> first_unmoved;
};

LogState log_state(SQLite::Database& db, const WalkEnd& last) {
    LogState state;
    try {
        state.first_unmoved = db::first_unmoved_row(db, db::kTrackLog);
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

std::expected<void, std::string> FlightCache::catch_up(SQLite::Database& reader, Walk& walk) {
    // One snapshot: a prune or a step of the clock in the middle of the read would mix two logs.
    std::optional<SQLite::Transaction> snapshot;
    try {
        snapshot.emplace(reader);
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    const auto state = log_state(reader, walk.last);
    // The walk waits for a move of stamps: it reads only rows already moved, and what it read
    // of rows not yet moved is read again from the stored walk, which the step cut back.
    const bool read_unmoved = state.first_unmoved && *state.first_unmoved <= walk.last.id;
    if (walk.last.id == 0 || !state.last_unchanged || read_unmoved || walk.splitter.open_before(state.first_id)) {
        walk = Walk{};
        auto stored = load_flight_walk(reader);
        if (!stored) return std::unexpected(stored.error());
        if (*stored) {
            walk.splitter = FlightSplitter(std::move((*stored)->flights), (*stored)->resume);
            walk.first_id = (*stored)->first_row_id;
            walk.last = (*stored)->resume;
            walk.stored_token = (*stored)->token;
            walk.stored_at = (*stored)->resume.id;
        }
    }
    if (state.first_id > walk.first_id && walk.last.id != 0) {
        if (const auto cut = walk.splitter.forget_before(state.first_id)) {
            FlightSplitter rest;
            auto read = walk_track_log(reader, rest, state.first_id - 1, *cut);
            if (!read) return std::unexpected(read.error());
            walk.splitter.put_first(rest.finish());
        }
    }
    walk.first_id = state.first_id;
    if (state.first_unmoved && *state.first_unmoved <= walk.last.id + 1) return {};
    auto read = walk_track_log(reader, walk.splitter, walk.last.id, state.first_unmoved.value_or(1) - 1);
    if (!read) return std::unexpected(read.error());
    if (read->id != walk.last.id) walk.last = std::move(*read);
    return {};
}

// A failed write leaves the stored walk behind: the next one tries again, and until then a start
// reads a little more.
void FlightCache::store(Walk& walk) {
    const auto& settled = walk.splitter.settled();
    if (settled.id == 0 || settled.id == walk.stored_at) return;
    const StoredWalk stored{
        .token = 0,
        .first_row_id = walk.first_id,
        .resume = settled,
        .flights = walk.splitter.closed_before_settled(),
    };
    const auto token = store_flight_walk(*database_.lock(), stored, walk.stored_token);
    if (token && *token != walk.stored_token) {
        walk.stored_token = *token;
        walk.stored_at = settled.id;
    }
}

std::expected<std::vector<FlightSummary>, std::string> FlightCache::walked(SQLite::Database& reader) {
    Walk walk;
    {
        std::lock_guard lock(mutex_);
        walk = walk_;
    }
    if (auto caught_up = catch_up(reader, walk); !caught_up) return std::unexpected(caught_up.error());
    store(walk);
    auto found = walk.splitter.flights();
    {
        std::lock_guard lock(mutex_);
        walk_ = std::move(walk);  // a listing that ran beside this one only read less
    }
    return found;
}

std::expected<std::vector<FlightSummary>, std::string> FlightCache::flights(SQLite::Database& reader) {
    auto found = walked(reader);
    if (!found) return std::unexpected(found.error());
    if (auto noted = attach_notes(reader, *found); !noted) return std::unexpected(noted.error());
    return found;
}

std::expected<void, std::string> FlightCache::keep() {
    try {
        auto reader = database_.open_reader();
        if (auto found = walked(reader); !found) return std::unexpected(found.error());
        return {};
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

void run_flight_walk(std::shared_ptr<FlightCache> flights, const Clock& clock, std::stop_token stop) {
    // A failing database is reported by the track logger, which writes to it every second.
    run_periodically(clock, std::move(stop), {kKeepEvery, kKeepEvery}, [&flights] { (void)flights->keep(); });
}

}  // namespace brix::telemetry
