// The track log writer: once a second while telemetry runs, one row of the vehicle's state (GPS
// fields masked as every reader sees them) into telemetry_log, and on every 60th row the prune
// that keeps the table to about 30 days. While telemetry is stopped it writes nothing. When the
// wall clock steps, the rows this process wrote before the step are moved by it, so that a
// flight flown before the clock was set keeps its true times, its order and its age: the move is
// noted at once and carried out in short batches after each pass's row, for at most
// kRestampBudget a pass, so the rows go on being written and other writers get the database
// between the batches.
//
// Rows that cannot be written (a full card) are reported at the first failure after a success,
// then every ten minutes; once a row is written again, a track-gap mark is written first, stamped
// when the failures began and carrying their cause, so the flight list keeps the flight open
// across the gap rather than ending it there.
//
// Threads: the telem-logger thread alone, for the life of the process. It takes the position
// cell's lock, the GPS instant's lock and the database lock one after the other, never nested.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "clock/clock.hpp"
#include "clock/wall_clock_steps.hpp"
#include "services/telemetry/vehicle_state.hpp"

namespace SQLite {
class Database;
}

namespace brix {

class Database;

namespace telemetry {

class TelemetryService;

class PositionLogger {
public:
    // Rows are pruned on this many ticks.
    static constexpr std::uint64_t kPruneEvery = 60;
    // A failing insert is reported once, then at most this often while it keeps failing.
    static constexpr std::chrono::minutes kFailureReportEvery{10};
    // The most time a pass spends moving stamps after its row.
    static constexpr std::chrono::milliseconds kRestampBudget{250};

    PositionLogger(const TelemetryService& telemetry, Database& database, const Clock& clock);

    // One pass: nothing while telemetry is stopped; otherwise one row (and the prune on the
    // first and every 60th tick since the process started). A failed write is dropped: the next
    // tick writes a new row. Either way a step of the wall clock since the last pass is noted
    // for the rows this process wrote before it, and stamps of noted steps are moved.
    void pass();

private:
    // Rows not written since the last one that was.
    struct WriteGap {
        Clock::System began;  // the stamp the first lost row would have had
        std::string cause;
        Clock::Steady reported_at;
    };

    // A step seen: this process's rows written before it are to move, and the gap's start.
    void note_step(SQLite::Database& connection, std::chrono::milliseconds step);
    std::expected<void, std::string> insert(SQLite::Database& connection, const VehiclePosition& position);
    void move_stamps();
    void report_failed_insert(const std::string& error);

    const TelemetryService& telemetry_;
    Database& database_;
    const Clock& clock_;
    std::uint64_t ticks_ = 0;  // rows attempted, never reset
    WallClockSteps steps_;
    std::optional<std::int64_t> first_row_id_;  // the first row this process wrote
    std::int64_t last_row_id_ = 0;              // and the last
    bool moves_pending_ = true;                 // a move of stamps may be left (one of an earlier run)
    std::optional<VehiclePosition> last_written_;
    std::optional<WriteGap> gap_;
};

// Body of the telem-logger thread: a pass every second, each second counted from the end of
// the last pass, until the stop is requested.
void run_position_logger(std::shared_ptr<TelemetryService> telemetry, std::shared_ptr<Database> database,
                         const Clock& clock, std::stop_token stop);

}  // namespace telemetry
}  // namespace brix
