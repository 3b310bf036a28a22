// The tables whose rows their writers stamp with the wall clock (the track log, the application
// log): one shape for both, to stamp a row, to move the stamps of rows written before a step of
// the clock, and to age rows.
//
// A step's move is recorded in stamp_moves in the transaction that notes the step, and carried
// out in short batches, each its own transaction under the shared connection's lock, so that
// other writers get the lock between them and a move of a month of rows never holds it for long;
// a move cut short by a stop or a power cut goes on at the next start. Several moves of one table
// are carried out oldest first (their shifts add up).
//
// Age: a row is old when its stamp is before the calendar date of 30 days before now, the
// caller's own wall time (the stamps' texts against SQLite's datetime text). A stamp from before
// any plausible time was made by a clock that had not been set and carries no age: rows are
// written in id order, so such a row goes once a row written after it is plausibly stamped and
// old.
//
// Every function runs on the connection given (the shared one, locked) and throws
// SQLite::Exception; table and column names are fixed here, never from outside.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "clock/clock.hpp"

namespace brix::db {

struct StampedTable {
    std::string_view table;
    std::string_view stamp;   // the column
    std::string_view format;  // strftime's format of the stamp text
};

inline constexpr StampedTable kTrackLog{"telemetry_log", "ts", "%Y-%m-%dT%H:%M:%fZ"};
inline constexpr StampedTable kAppLog{"system_logs", "created_at", "%Y-%m-%d %H:%M:%S"};

// The SQL expression of the stamp for a wall time bound (as sql_unix_time) at `parameter`.
std::string stamp_expression(const StampedTable& table, std::string_view parameter);

// The SQL expression of a stamp text `column` moved by a shift (as sql_shift) bound at `parameter`.
std::string moved_stamp_expression(const StampedTable& table, std::string_view column, std::string_view parameter);

// Records that the rows first_id..last_id were stamped before a step of the clock; they are moved
// by the batches. Call inside the caller's transaction.
void queue_stamp_move(SQLite::Database& db, const StampedTable& table, std::int64_t first_id, std::int64_t last_id,
                      std::chrono::milliseconds step);

// Moves the next up to max_rows rows of the table's oldest recorded move, in one transaction;
// whether a move is left afterwards. False at once when none is recorded.
bool move_stamps_batch(SQLite::Database& db, const StampedTable& table, std::int64_t max_rows);

// The first row a recorded move has yet to reach: rows from it on may still carry stamps from
// before a step. Nothing when no move is recorded.
std::optional<std::int64_t> first_unmoved_row(SQLite::Database& db, const StampedTable& table);

// Deletes the old rows of the table; the rows removed.
int delete_aged_rows(SQLite::Database& db, const StampedTable& table, Clock::System now);

}  // namespace brix::db
