/*
 * Runs one fixed query and returns its output unparsed.
 */
#include "programs/vcgencmd.hpp"

namespace brix::programs {

ProgramRun Vcgencmd::get_throttled() const {
    return run_program("vcgencmd", {"get_throttled"}, limit_);
}

}  // namespace brix::programs
