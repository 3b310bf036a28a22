// The Raspberry Pi firmware's query program, vcgencmd. Stateless; any thread (blocking, bounded
// by the limit).
#pragma once

#include <chrono>

#include "programs/program_run.hpp"

namespace brix::programs {

class Vcgencmd {
public:
    explicit Vcgencmd(std::chrono::milliseconds limit) : limit_(limit) {}

    // "vcgencmd get_throttled", standard input empty: "throttled=0x..." on standard output.
    ProgramRun get_throttled() const;

private:
    std::chrono::milliseconds limit_;
};

}  // namespace brix::programs
