#include "services/telemetry/track_log_store.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "clock/wall_clock_steps.hpp"
#include "db/stamped_rows.hpp"
#include "db/statement_errors.hpp"
#include "services/telemetry/views/flight_walk_store.hpp"

namespace brix::telemetry {
namespace {

// A batch takes some tens of milliseconds on a card.
constexpr std::int64_t kRestampBatchRows = 2000;

}  // namespace

std::expected<void, std::string> insert_track_row(SQLite::Database& db, const VehiclePosition& position,
                                                  Clock::System stamp) {
    return db::without_throwing([&] {
        SQLite::Statement insert(db, fmt::format("INSERT INTO telemetry_log (lat, lon, alt, relative_alt, vx, vy, vz, "
                                                 "hdg, fix_type, satellites, battery_pct, flight_mode, armed, ts) "
                                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, {})",
                                                 db::stamp_expression(db::kTrackLog, "?14")));
        // The single-precision values widen exactly, so a reader narrowing them gets them back.
        insert.bind(1, position.lat);
        insert.bind(2, position.lon);
        insert.bind(3, static_cast<double>(position.alt));
        insert.bind(4, 0.0);  // relative altitude: not kept by the position cell
        insert.bind(5, static_cast<double>(position.groundspeed));
        insert.bind(6, static_cast<double>(position.airspeed));
        insert.bind(7, 0.0);  // vertical speed: not kept either
        insert.bind(8, static_cast<double>(position.heading));
        insert.bind(9, position.fix_type);
        insert.bind(10, position.satellites);
        insert.bind(11, static_cast<double>(position.battery_remaining));
        insert.bind(12, position.flight_mode);
        insert.bind(13, position.armed ? 1 : 0);
        insert.bind(14, sql_unix_time(stamp));
        insert.exec();
    });
}

std::expected<void, std::string> prune_track_log(SQLite::Database& db, Clock::System now) {
    // ts has a 'T' where datetime() has a blank, so a whole calendar day goes at once.
    return db::without_throwing([&] { db::delete_aged_rows(db, db::kTrackLog, now); });
}

std::int64_t last_track_row_id(SQLite::Database& db) {
    return db.getLastInsertRowid();
}

std::expected<void, std::string> queue_track_restamp(SQLite::Database& db, std::int64_t first_id, std::int64_t last_id,
                                                     std::chrono::milliseconds step) {
    return db::without_throwing([&] {
        SQLite::Transaction transaction(db);
        // Notes are few: each looks for its flight's first row through the stamp index, where a
        // move of the notes batch by batch could meet a note it had already moved.
        SQLite::Statement notes(
            db, fmt::format("UPDATE OR IGNORE flight_notes SET start_ts = {} WHERE EXISTS (SELECT 1 FROM "
                            "telemetry_log WHERE ts = flight_notes.start_ts AND id >= ?1 AND id <= ?2)",
                            db::moved_stamp_expression(db::kTrackLog, "start_ts", "?3")));
        notes.bind(1, first_id);
        notes.bind(2, last_id);
        notes.bind(3, sql_shift(step));
        notes.exec();
        db::queue_stamp_move(db, db::kTrackLog, first_id, last_id, step);
        cut_flight_walk(db, first_id);
        transaction.commit();
    });
}

std::expected<bool, std::string> move_track_stamps(SQLite::Database& db) {
    return db::without_throwing([&] { return db::move_stamps_batch(db, db::kTrackLog, kRestampBatchRows); });
}

std::expected<void, std::string> store_flight_note(SQLite::Database& db, std::string_view start_ts,
                                                   std::string_view note) {
    return db::without_throwing([&] {
        SQLite::Statement upsert(db,
                                 "INSERT INTO flight_notes (start_ts, note, updated_at) VALUES (?1, ?2, "
                                 "CURRENT_TIMESTAMP) ON CONFLICT(start_ts) DO UPDATE SET note = excluded.note, "
                                 "updated_at = CURRENT_TIMESTAMP");
        upsert.bind(1, std::string(start_ts));
        upsert.bind(2, std::string(note));
        upsert.exec();
    });
}

std::expected<void, std::string> delete_flight_note(SQLite::Database& db, std::string_view start_ts) {
    return db::without_throwing([&] {
        SQLite::Statement remove(db, "DELETE FROM flight_notes WHERE start_ts = ?1");
        remove.bind(1, std::string(start_ts));
        remove.exec();
    });
}

}  // namespace brix::telemetry
