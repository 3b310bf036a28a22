// The track log writer: once a second while telemetry runs, one row of the vehicle's state (GPS
// fields masked as every reader sees them) into telemetry_log, and on every 60th row the prune
// that keeps the table to about 30 days. While telemetry is stopped it writes nothing. When the
// wall clock steps, the rows this process wrote before the step are moved by it, so that a
// flight flown before the clock was set keeps its true times, its order and its age.
//
// Threads: the telem-logger thread alone, for the life of the process. It takes the position
// cell's lock, the GPS instant's lock and the database lock one after the other, never nested.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "clock/clock.hpp"
#include "clock/wall_clock_steps.hpp"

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

    PositionLogger(const TelemetryService& telemetry, Database& database, const Clock& clock);

    // One pass: nothing while telemetry is stopped; otherwise one row (and the prune on the
    // first and every 60th tick since the process started). A failed write is dropped: the next
    // tick writes a new row. Either way a step of the wall clock since the last pass moves the
    // stamps of this process's earlier rows.
    void pass();

private:
    void restamp(SQLite::Database& connection, std::chrono::milliseconds step);
    void report_failed_insert(const std::string& error);

    const TelemetryService& telemetry_;
    Database& database_;
    const Clock& clock_;
    std::uint64_t ticks_ = 0;  // rows attempted, never reset
    WallClockSteps steps_;
    std::optional<std::int64_t> first_row_id_;  // the first row this process wrote
    std::optional<Clock::Steady> last_report_at_;
};

// Body of the telem-logger thread: a pass every second, each second counted from the end of
// the last pass, until the stop is requested.
void run_position_logger(std::shared_ptr<TelemetryService> telemetry, std::shared_ptr<Database> database,
                         const Clock& clock, std::stop_token stop);

}  // namespace telemetry
}  // namespace brix
