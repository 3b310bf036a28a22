/*
 * Saves and restores the progress of the flight walk as one state row plus one row for each
 * finished flight. Loading accepts the saved progress when its resume row still carries the same
 * stamp and the flights fit the log's row ids; otherwise it yields nothing and the caller starts
 * over. Storing makes the same stamp check inside a transaction, then either adds to the saved
 * flights or replaces them, depending on whether the saved token is the one the caller knows.
 * Cutting and forgetting undo saved progress, and a cut changes the token so that a walk held
 * elsewhere no longer matches.
 */
#include "services/telemetry/views/flight_walk_store.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "db/statement_errors.hpp"
#include "db/strict_columns.hpp"
#include "json/record_reader.hpp"

namespace brix::telemetry {
namespace {

// Kept as a JSON array in a single text column, which read_flights parses back into the vector.
std::string modes_text(const std::vector<std::string>& modes) {
    boost::json::array array;
    for (const auto& mode : modes) array.emplace_back(mode);
    return boost::json::serialize(array);
}

// The row ids a stored walk's flights may take: from the log's first row to the row the walk
// stopped at.
struct RowSpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// Whether the flight can be one the walk found after `previous_last`: its rows lie in the span,
// after the previous flight's, and hold its samples. So a stored walk never holds more flights
// than the log's row ids can.
bool fits(const FlightSummary& flight, std::int64_t previous_last, const RowSpan& span) {
    // The order of the tests matters: the unsigned cast in the last one is sound because
    // last_row_id is known by then to be no smaller than first_row_id. Both ends count, so rows
    // 100 to 159 can hold at most 60 samples.
    return flight.first_row_id > previous_last && flight.first_row_id >= span.first &&
           flight.last_row_id >= flight.first_row_id && flight.last_row_id <= span.last &&
           flight.samples <= static_cast<std::uint64_t>(flight.last_row_id - flight.first_row_id) + 1;
}

// The stored flights, or nothing when one of them cannot be read or does not fit the span.
std::optional<std::vector<FlightSummary>> read_flights(SQLite::Database& db, const RowSpan& span) {
    SQLite::Statement rows(db,
                           "SELECT first_row_id, last_row_id, start_ts, end_ts, duration_s, samples, min_alt, "
                           "max_alt, max_groundspeed, flight_modes, distance_m, end_reason FROM walked_flights "
                           "ORDER BY first_row_id");
    std::vector<FlightSummary> flights;
    // Lowest possible value, so the first flight is limited by the span alone.
    std::int64_t previous_last = INT64_MIN;
    while (rows.executeStep()) {
        // An exception while a row's columns are read means the stored walk is unusable, and the
        // answer is nothing. One thrown by executeStep() lies outside this block and goes up to
        // the caller as a database failure.
        try {
            auto modes = json::read_record<std::vector<std::string>>(db::text_at(rows, 9));
            const auto samples = db::integer_at(rows, 5);
            // The range is checked on the 64-bit value, before the cast to 32 bits below could
            // wrap a bad number into a plausible one.
            if (!modes || samples < FlightBuilder::kMinSamples || samples > UINT32_MAX) return std::nullopt;
            FlightSummary flight{
                .first_row_id = db::integer_at(rows, 0),
                .last_row_id = db::integer_at(rows, 1),
                .start_ts = db::text_at(rows, 2),
                .end_ts = db::text_at(rows, 3),
                .duration_s = db::real_at(rows, 4),
                .samples = static_cast<std::uint32_t>(samples),
                // Stored widened from single precision: narrowing gives the same number back.
                .min_alt = static_cast<float>(db::real_at(rows, 6)),
                .max_alt = static_cast<float>(db::real_at(rows, 7)),
                .max_groundspeed = static_cast<float>(db::real_at(rows, 8)),
                .flight_modes = std::move(*modes),
                .distance_m = db::real_at(rows, 10),
                .end_reason = db::text_at(rows, 11),
                .note = {},
            };
            if (!fits(flight, previous_last, span)) return std::nullopt;
            previous_last = flight.last_row_id;
            flights.push_back(std::move(flight));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return flights;
}

// A number of the stored walk's row, 0 when there is none.
std::int64_t stored_value(SQLite::Database& db, std::string_view column) {
    // The column name goes into the SQL text as it is, since a name cannot be bound as a
    // parameter; pass literals, as the callers here do.
    return db.execAndGet(fmt::format("SELECT COALESCE((SELECT {} FROM flight_walk WHERE id = 1), 0)", column))
        .getInt64();
}

// The row's stamp, or nothing when the row is gone or its stamp is not text. Callers compare the
// result with a string, and an empty optional is unequal to any string, so a missing row counts as
// a changed one.
std::optional<std::string> stamp_of(SQLite::Database& db, std::int64_t id) {
    SQLite::Statement stamp(db, "SELECT ts FROM telemetry_log WHERE id = ?1");
    stamp.bind(1, id);
    if (!stamp.executeStep() || !stamp.getColumn(0).isText()) return std::nullopt;
    return stamp.getColumn(0).getString();
}

void insert_flight(SQLite::Statement& insert, const FlightSummary& flight) {
    // The statement is reused for many flights, and SQLite refuses new bindings on one that has
    // been stepped and not reset.
    insert.reset();
    insert.bind(1, flight.first_row_id);
    insert.bind(2, flight.last_row_id);
    insert.bind(3, flight.start_ts);
    insert.bind(4, flight.end_ts);
    insert.bind(5, flight.duration_s);
    insert.bind(6, static_cast<std::int64_t>(flight.samples));
    insert.bind(7, static_cast<double>(flight.min_alt));
    insert.bind(8, static_cast<double>(flight.max_alt));
    insert.bind(9, static_cast<double>(flight.max_groundspeed));
    insert.bind(10, modes_text(flight.flight_modes));
    insert.bind(11, flight.distance_m);
    insert.bind(12, flight.end_reason);
    insert.exec();
}

}  // namespace

std::expected<std::optional<StoredWalk>, std::string> load_flight_walk(SQLite::Database& db) {
    return db::without_throwing([&]() -> std::optional<StoredWalk> {
        SQLite::Statement state(db, "SELECT token, first_row_id, resume_id, resume_ts FROM flight_walk WHERE id = 1");
        if (!state.executeStep()) return std::nullopt;
        StoredWalk walk{
            .token = state.getColumn(0).getInt64(),
            .first_row_id = state.getColumn(1).getInt64(),
            .resume = {.id = state.getColumn(2).getInt64(), .ts = state.getColumn(3).getString()},
            .flights = {},
        };
        // Checked first because it is cheap: one row tells whether the log still has the place to
        // go on from, before any flight is read.
        if (stamp_of(db, walk.resume.id) != walk.resume.ts) return std::nullopt;
        // A flight whose first rows were pruned since the walk was stored does not fit: the
        // log is walked afresh then.
        const RowSpan span{.first = db.execAndGet("SELECT MIN(id) FROM telemetry_log").getInt64(),
                           .last = walk.resume.id};
        // One bad flight rejects the whole stored walk, since leaving it out would silently lose a
        // flight that the resumed walk never reads again.
        auto flights = read_flights(db, span);
        if (!flights) return std::nullopt;
        walk.flights = std::move(*flights);
        return walk;
    });
}

std::expected<std::int64_t, std::string> store_flight_walk(SQLite::Database& db, const StoredWalk& walk,
                                                           std::int64_t over) {
    return db::without_throwing([&] {
        SQLite::Transaction transaction(db);
        const std::int64_t stored = stored_value(db, "token");
        // Returning here lets the transaction roll back with nothing written; the caller gets the
        // token already stored, 0 if there is none.
        if (stamp_of(db, walk.resume.id) != walk.resume.ts) return stored;
        SQLite::Statement insert(db,
                                 "INSERT OR IGNORE INTO walked_flights (first_row_id, last_row_id, start_ts, end_ts, "
                                 "duration_s, samples, min_alt, max_alt, max_groundspeed, flight_modes, distance_m, "
                                 "end_reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        // A token of 0 means nothing is stored, so it never counts as a match, even when the
        // caller also passes 0.
        if (stored != 0 && stored == over) {
            // What is stored is what this walk was loaded from or last wrote: since then the prune
            // may have taken flights before every other (and a cut one was read again), and new
            // flights have ended.
            const std::int64_t first_key = walk.flights.empty() ? INT64_MAX : walk.flights.front().first_row_id;
            SQLite::Statement forget(db, "DELETE FROM walked_flights WHERE first_row_id < ?1");
            forget.bind(1, first_key);
            forget.exec();
            // Read after the delete, so it is the newest flight that stays. Say 10, 50 and 90 are
            // stored and the walk now holds 30, 50, 90 and 120, the first cut short by the prune:
            // 10 is deleted, last_key is 90, and 30 and 120 are inserted while 50 and 90 are left
            // alone.
            const std::int64_t last_key =
                db.execAndGet("SELECT COALESCE(MAX(first_row_id), 0) FROM walked_flights").getInt64();
            for (const auto& flight : walk.flights)
                if (flight.first_row_id > last_key || flight.first_row_id == first_key) insert_flight(insert, flight);
        } else {
            // The stored flights belong to some other walk, or to none, so they cannot be added to
            // and are replaced whole.
            db.exec("DELETE FROM walked_flights");
            for (const auto& flight : walk.flights) insert_flight(insert, flight);
        }
        // The fixed id 1 keeps the table to a single row, and RETURNING hands back the random
        // token that was actually written.
        SQLite::Statement write(db,
                                "INSERT INTO flight_walk (id, token, first_row_id, resume_id, resume_ts) VALUES (1, "
                                "random(), ?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET token = excluded.token, "
                                "first_row_id = excluded.first_row_id, resume_id = excluded.resume_id, "
                                "resume_ts = excluded.resume_ts RETURNING token");
        write.bind(1, walk.first_row_id);
        write.bind(2, walk.resume.id);
        write.bind(3, walk.resume.ts);
        write.executeStep();
        const std::int64_t token = write.getColumn(0).getInt64();
        // The token is copied out first because a reset drops the row; the reset itself must come
        // before the commit, which SQLite refuses while a writing statement is still in progress.
        write.reset();
        transaction.commit();
        return token;
    });
}

void forget_flight_walk(SQLite::Database& db) {
    // The state row goes first: without it load_flight_walk finds nothing, whatever flights
    // remain, and the next store clears those.
    db.exec("DELETE FROM flight_walk; DELETE FROM walked_flights");
}

void cut_flight_walk(SQLite::Database& db, std::int64_t first_id) {
    // A walk that stopped before first_id read none of the rows about to change and can stay. With
    // nothing stored the value is 0, which also returns here for any positive first_id.
    if (stored_value(db, "resume_id") < first_id) return;
    const auto settled = last_disarmed_before(db, first_id);
    if (!settled) {
        forget_flight_walk(db);
        return;
    }
    // Say the walk stopped at row 500, first_id is 300 and the last settled row before it is 280:
    // flights whose last row is 280 or later go, and the walk resumes after 280, so those rows are
    // read again with their new stamps.
    SQLite::Statement forget(db, "DELETE FROM walked_flights WHERE last_row_id >= ?1");
    forget.bind(1, settled->id);
    forget.exec();
    // The new token stops a walk still held in memory from matching, so its next store replaces
    // the saved flights instead of adding to the cut list.
    SQLite::Statement move(db, "UPDATE flight_walk SET token = random(), resume_id = ?1, resume_ts = ?2 WHERE id = 1");
    move.bind(1, settled->id);
    move.bind(2, settled->ts);
    move.exec();
}

}  // namespace brix::telemetry
