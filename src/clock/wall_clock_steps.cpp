/*
 * Finds jumps of the wall clock by comparing its present distance from the steady clock with the
 * distance at the last look. The constructor takes the first look, and take_step replaces it even
 * when it reports nothing. The free functions put moments and steps into the forms that stored
 * rows need.
 */
#include "clock/wall_clock_steps.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace brix {

// read() uses clock_, so clock_ must stay declared before last_.
WallClockSteps::WallClockSteps(const Clock& clock) : clock_(clock), last_(read()) {}

WallClockSteps::Reading WallClockSteps::read() const {
    const auto wall = clock_.system_now();
    return {wall, wall.time_since_epoch() - clock_.steady_now().time_since_epoch()};
}

// Every look takes the new distance, so slewing never adds up to a step.
std::optional<std::chrono::milliseconds> WallClockSteps::take_step() {
    const auto now = read();
    const auto step = now.distance - last_.distance;
    last_ = now;
    if (step < kMinStep && step > -kMinStep) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(step);
}

Clock::System wall_time_of(const Clock& clock, Clock::Steady moment) {
    return clock.system_now() - std::chrono::duration_cast<Clock::System::duration>(clock.steady_now() - moment);
}

std::string sql_shift(std::chrono::milliseconds step) {
    // The sign is written separately because -500 / 1000 is 0 and would lose it.
    const auto ms = step.count();
    return fmt::format("{}{}.{:03} seconds", ms < 0 ? '-' : '+', std::llabs(ms) / 1000, std::llabs(ms) % 1000);
}

double sql_unix_time(Clock::System time) {
    return static_cast<double>(std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count()) / 1000.0;
}

}  // namespace brix
