// The vainfo program, which opens a render node through VA-API and lists what its driver can
// do. Stateless; any thread (blocking, at most kLimit).
#pragma once

#include <chrono>
#include <string>

#include "programs/program_run.hpp"

namespace brix::programs {

class Vainfo {
public:
    // A driver that has not answered by then is wedged.
    static constexpr std::chrono::seconds kLimit{5};

    // "vainfo --display drm --device {node}", standard input empty.
    static ProgramRun probe(const std::string& node);
};

}  // namespace brix::programs
