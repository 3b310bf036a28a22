#include "services/telemetry/track_log_store.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "clock/wall_clock_steps.hpp"
#include "db/aged_rows.hpp"
#include "db/statement_errors.hpp"
#include "services/telemetry/views/flight_walk_store.hpp"

namespace brix::telemetry {

std::expected<void, std::string> insert_track_row(SQLite::Database& db, const VehiclePosition& position,
                                                  Clock::System stamp) {
    return db::without_throwing([&] {
        SQLite::Statement insert(db,
                                 "INSERT INTO telemetry_log (lat, lon, alt, relative_alt, vx, vy, vz, hdg, fix_type, "
                                 "satellites, battery_pct, flight_mode, armed, ts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                 "?7, ?8, ?9, ?10, ?11, ?12, ?13, strftime('%Y-%m-%dT%H:%M:%fZ', ?14, 'unixepoch'))");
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
    return db::without_throwing([&] { db::delete_aged_rows(db, "telemetry_log", "ts", now); });
}

std::int64_t last_track_row_id(SQLite::Database& db) {
    return db.getLastInsertRowid();
}

std::expected<void, std::string> restamp_track_rows(SQLite::Database& db, std::int64_t first_id,
                                                    std::chrono::milliseconds step) {
    return db::without_throwing([&] {
        SQLite::Transaction transaction(db);
        const auto shift = sql_shift(step);
        SQLite::Statement notes(db,
                                "UPDATE OR IGNORE flight_notes SET start_ts = strftime('%Y-%m-%dT%H:%M:%fZ', start_ts, "
                                "?2) WHERE start_ts IN (SELECT ts FROM telemetry_log WHERE id >= ?1)");
        notes.bind(1, first_id);
        notes.bind(2, shift);
        notes.exec();
        SQLite::Statement rows(db,
                               "UPDATE telemetry_log SET ts = strftime('%Y-%m-%dT%H:%M:%fZ', ts, ?2) WHERE id >= ?1");
        rows.bind(1, first_id);
        rows.bind(2, shift);
        rows.exec();
        cut_flight_walk(db, first_id);
        transaction.commit();
    });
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
