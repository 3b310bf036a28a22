#include "services/telemetry/views/position_logger.hpp"

#include "clock/periodic.hpp"
#include "db/database.hpp"
#include "services/telemetry/telemetry_log.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/track_log_store.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::telemetry {

PositionLogger::PositionLogger(const TelemetryService& telemetry, Database& database, const Clock& clock)
    : telemetry_(telemetry), database_(database), clock_(clock), steps_(clock) {}

// The step is looked for under the database lock, right before the insert, so that no row is
// written between the look and the insert that the next look would wrongly move; the row is
// stamped with the look's own reading of the wall clock, and the prune ages rows from it.
void PositionLogger::pass() {
    if (!telemetry_.running()) {
        if (const auto step = steps_.take_step(); step && first_row_id_) restamp(*database_.lock(), *step);
        return;
    }
    const VehiclePosition position = telemetry_.position();
    std::expected<void, std::string> inserted;
    {
        auto connection = database_.lock();
        if (const auto step = steps_.take_step(); step && first_row_id_) restamp(*connection, *step);
        inserted = insert_track_row(*connection, position, steps_.last_look());
        if (inserted && !first_row_id_) first_row_id_ = last_track_row_id(*connection);
        // A failed prune is tried again 60 ticks later.
        if (ticks_ % kPruneEvery == 0) (void)prune_track_log(*connection, steps_.last_look());
    }
    ++ticks_;
    if (!inserted) report_failed_insert(inserted.error());
}

void PositionLogger::restamp(SQLite::Database& connection, std::chrono::milliseconds step) {
    if (auto moved = restamp_track_rows(connection, *first_row_id_, step); !moved) {
        telemetry_log()->warn("telemetry: track log rows not moved by the clock's step: {}",
                              text::sanitize_for_log(moved.error()));
    }
}

// A full or read-only disk would otherwise lose the track unseen; once every ten minutes is
// enough to be noticed without filling the log.
void PositionLogger::report_failed_insert(const std::string& error) {
    const auto now = clock_.steady_now();
    if (last_report_at_ && now - *last_report_at_ < kFailureReportEvery) return;
    last_report_at_ = now;
    telemetry_log()->warn("telemetry: track log row not written: {}", text::sanitize_for_log(error));
}

void run_position_logger(std::shared_ptr<TelemetryService> telemetry, std::shared_ptr<Database> database,
                         const Clock& clock, std::stop_token stop) {
    PositionLogger logger(*telemetry, *database, clock);
    run_periodically(clock, std::move(stop), {std::chrono::seconds(1), std::chrono::seconds(1)},
                     [&logger] { logger.pass(); });
}

}  // namespace brix::telemetry
