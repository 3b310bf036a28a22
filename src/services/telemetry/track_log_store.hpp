// The track log (table telemetry_log) and the flight notes: the logger's insert and prune, and
// the note writes. The writes run on the shared connection (call with it locked); the long
// reads of the flight list and the export run on a read-only connection of their own
// (flights.hpp, track_export.hpp). Every failure comes back as the database's message.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "clock/clock.hpp"
#include "services/telemetry/vehicle_state.hpp"

namespace brix::telemetry {

// One row of the vehicle's state as the position cell holds it (masked by the caller), stamped
// with the wall time given.
std::expected<void, std::string> insert_track_row(SQLite::Database& db, const VehiclePosition& position,
                                                  Clock::System stamp);

// Removes the rows of calendar dates before the one of 30 days before now (UTC). A row stamped
// before any plausible time (its clock had not been set) carries no age of its own: it goes once
// a row written after it is plausibly stamped and old.
std::expected<void, std::string> prune_track_log(SQLite::Database& db, Clock::System now);

// The rowid of the row the last insert wrote.
std::int64_t last_track_row_id(SQLite::Database& db);

// Notes that the rows first_id..last_id were written before a step of the wall clock, in one
// transaction: the notes keyed by their stamps move at once, the rows in the batches of
// move_track_stamps, and the stored walk of the flight list goes back to before those rows
// (flight_walk_store.hpp), which it reads again only as the batches move them.
std::expected<void, std::string> queue_track_restamp(SQLite::Database& db, std::int64_t first_id, std::int64_t last_id,
                                                     std::chrono::milliseconds step);

// Moves the next batch of rows of a noted step; whether rows are left to move.
std::expected<bool, std::string> move_track_stamps(SQLite::Database& db);

// Stores or replaces the note of the flight that starts at start_ts, exactly as given.
std::expected<void, std::string> store_flight_note(SQLite::Database& db, std::string_view start_ts,
                                                   std::string_view note);
std::expected<void, std::string> delete_flight_note(SQLite::Database& db, std::string_view start_ts);

}  // namespace brix::telemetry
