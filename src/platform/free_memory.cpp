/*
 * Asks glibc's allocator to release unused pages, keeping no padding.
 */
#include "platform/free_memory.hpp"

#include <malloc.h>

namespace brix::platform {

void give_back_free_memory() {
    (void)::malloc_trim(0);
}

}  // namespace brix::platform
