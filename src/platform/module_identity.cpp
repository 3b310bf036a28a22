/*
 * Hands out the build identity compiled in as BRIX_BUILD_ID.
 */
#include "platform/module_identity.hpp"

#include "build_id.hpp"

namespace brix::platform {

std::string_view binary_build_id() {
    return BRIX_BUILD_ID;
}

}  // namespace brix::platform
