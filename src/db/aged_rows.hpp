// The age rule of the tables that keep 30 days of rows stamped by the wall clock (the track log,
// the application log). A row is old when its stamp is before the calendar date of 30 days before
// now, the caller's own wall time (the stamps' texts against SQLite's datetime text). A stamp
// from before any plausible time was made by a clock that had not been set and carries no age:
// rows are written in id order, so such a row goes once a row written after it is plausibly
// stamped and old.
#pragma once

#include <string_view>

#include <SQLiteCpp/Database.h>

#include "clock/clock.hpp"

namespace brix::db {

// Deletes the old rows of the table by its stamp column (names fixed by the caller, never from
// outside); the rows removed. Throws SQLite::Exception.
int delete_aged_rows(SQLite::Database& db, std::string_view table, std::string_view stamp, Clock::System now);

}  // namespace brix::db
