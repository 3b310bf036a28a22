// Compiled into every module (CMake's brix_module), never into the binary: the identity of the
// build the module came from, which the loader compares with its own (module_identity.hpp).
#include "build_id.hpp"

extern "C" const char* brix_module_build_id() {
    return BRIX_BUILD_ID;
}
