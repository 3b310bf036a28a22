#include "services/telemetry/views/position_logger.hpp"

#include <stdexcept>
#include <thread>

#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "clock/periodic.hpp"
#include "db/database.hpp"
#include "db/statement_errors.hpp"
#include "services/telemetry/telemetry_log.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/track_log_store.hpp"
#include "services/telemetry/views/flights.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::telemetry {

PositionLogger::PositionLogger(const TelemetryService& telemetry, Database& database, const Clock& clock)
    : telemetry_(telemetry), database_(database), clock_(clock), steps_(clock) {}

// The step is looked for under the database lock, right before the insert, so that no row is
// written between the look and the insert that the next look would wrongly move; the row is
// stamped with the look's own reading of the wall clock, and the prune ages rows from it.
void PositionLogger::pass() {
    if (telemetry_.running()) {
        const VehiclePosition position = telemetry_.position();
        std::expected<void, std::string> inserted;
        {
            auto connection = database_.lock();
            if (const auto step = steps_.take_step()) note_step(*connection, *step);
            inserted = insert(*connection, position);
            // A failed prune is tried again 60 ticks later.
            if (ticks_ % kPruneEvery == 0) (void)prune_track_log(*connection, steps_.last_look());
        }
        ++ticks_;
        if (!inserted) report_failed_insert(inserted.error());
    } else {
        if (const auto step = steps_.take_step()) note_step(*database_.lock(), *step);
    }
    move_stamps();
}

void PositionLogger::note_step(SQLite::Database& connection, std::chrono::milliseconds step) {
    if (gap_) gap_->began += step;
    if (!first_row_id_) return;
    moves_pending_ = true;
    if (auto noted = queue_track_restamp(connection, *first_row_id_, last_row_id_, step); !noted) {
        telemetry_log()->warn("telemetry: track log rows not moved by the clock's step: {}",
                              text::sanitize_for_log(noted.error()));
    }
}

// The first row written after a gap is preceded by the gap's mark, in one transaction, so the
// mark never stands without the row that ends the gap.
std::expected<void, std::string> PositionLogger::insert(SQLite::Database& connection, const VehiclePosition& position) {
    auto written = db::without_throwing([&] {
        SQLite::Transaction transaction(connection);
        if (gap_ && last_written_) {
            auto mark = *last_written_;
            mark.flight_mode = fmt::format("{}: rows not written ({})", kTrackGapMark, gap_->cause);
            if (auto marked = insert_track_row(connection, mark, gap_->began); !marked)
                throw std::runtime_error(marked.error());
        }
        if (auto row = insert_track_row(connection, position, steps_.last_look()); !row)
            throw std::runtime_error(row.error());
        const auto row_id = last_track_row_id(connection);
        transaction.commit();
        last_row_id_ = row_id;
    });
    if (!written) return written;
    if (gap_) telemetry_log()->info("telemetry: track log rows written again");
    gap_.reset();
    if (!first_row_id_) first_row_id_ = last_row_id_;
    last_written_ = position;
    return {};
}

// Each batch takes the lock for itself and gives it up; the yield lets a writer that waited for
// it in first.
void PositionLogger::move_stamps() {
    if (!moves_pending_) return;
    const auto until = clock_.steady_now() + kRestampBudget;
    do {
        const auto more = move_track_stamps(*database_.lock());
        if (!more) {
            telemetry_log()->warn("telemetry: track log rows not moved by the clock's step: {}",
                                  text::sanitize_for_log(more.error()));
            return;
        }
        if (!*more) {
            moves_pending_ = false;
            return;
        }
        std::this_thread::yield();
    } while (clock_.steady_now() < until);
}

// A full or read-only disk would otherwise lose the track unseen: the first failure after a
// written row is reported, then once every ten minutes while it lasts.
void PositionLogger::report_failed_insert(const std::string& error) {
    const auto now = clock_.steady_now();
    if (!gap_) {
        gap_ = WriteGap{.began = steps_.last_look(), .cause = error, .reported_at = now};
    } else if (now - gap_->reported_at < kFailureReportEvery) {
        return;
    } else {
        gap_->reported_at = now;
    }
    telemetry_log()->warn("telemetry: track log row not written: {}", text::sanitize_for_log(error));
}

void run_position_logger(std::shared_ptr<TelemetryService> telemetry, std::shared_ptr<Database> database,
                         const Clock& clock, std::stop_token stop) {
    PositionLogger logger(*telemetry, *database, clock);
    run_periodically(clock, std::move(stop), {std::chrono::seconds(1), std::chrono::seconds(1)},
                     [&logger] { logger.pass(); });
}

}  // namespace brix::telemetry
