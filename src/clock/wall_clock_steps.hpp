// Steps of the wall clock. A board without a battery-backed clock starts at 1970 or at the last
// saved time, and its wall clock steps when network or GPS time arrives, often minutes into a
// flight; the steady clock goes on untouched. A step shows as a change of the distance between
// the two clocks. Rows stamped with the wall clock before a step are moved by it, so that they
// read as true times afterwards, and stamps from before any plausible time are never judged by
// their age.
// Not synchronised: each writer that stamps rows owns one and looks from its own thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "clock/clock.hpp"

namespace brix {

// No device runs this system before this moment (2025-01-01T00:00:00Z); a stamp before it was
// made by a clock that had not been set.
inline constexpr Clock::System kEarliestPlausibleTime{std::chrono::seconds(1'735'689'600)};
// The same moment as SQLite's datetime() text, which every stored stamp compares against.
inline constexpr const char* kEarliestPlausibleSqlTime = "2025-01-01 00:00:00";

class WallClockSteps {
public:
    // Slewing moves the distance by parts per million between two looks; a step is larger.
    static constexpr std::chrono::seconds kMinStep{1};

    explicit WallClockSteps(const Clock& clock);

    // How far the wall clock stepped since the last look (forward is positive); nothing when it
    // moved by less than kMinStep.
    std::optional<std::chrono::milliseconds> take_step();
    // The wall time the last look read (or the construction). A row stamped with it is on the
    // same side of every step as that look, so the next look moves it exactly when it must; a
    // second reading of the clock could fall on the other side of a step.
    Clock::System last_look() const { return last_.wall; }

private:
    struct Reading {
        Clock::System wall;
        std::chrono::nanoseconds distance;  // wall minus steady
    };
    Reading read() const;

    const Clock& clock_;
    Reading last_;
};

// The wall-clock time of a steady-clock moment, read back from the present wall time: kept on
// the steady clock, a start stays as far in the past as it truly is when the wall clock steps.
Clock::System wall_time_of(const Clock& clock, Clock::Steady moment);

// A step as an SQLite date-time modifier: "+12.345 seconds", "-0.500 seconds".
std::string sql_shift(std::chrono::milliseconds step);

// A wall time as SQLite's date functions read it with the 'unixepoch' modifier: seconds since
// the epoch, to the millisecond.
double sql_unix_time(Clock::System time);

}  // namespace brix
