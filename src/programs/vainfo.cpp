/*
 * Has vainfo open the DRM node directly, so no display server is needed.
 */
#include "programs/vainfo.hpp"

namespace brix::programs {

ProgramRun Vainfo::probe(const std::string& node) {
    return run_program("vainfo", {"--display", "drm", "--device", node}, kLimit);
}

}  // namespace brix::programs
