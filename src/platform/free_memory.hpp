// Giving the heap's free memory back to the system: after a burst that made the heap grow (a
// connection flood's buffers), the pages stay resident until the allocator is asked to let go.
#pragma once

namespace brix::platform {

// Returns the free pages of every heap arena to the system. Takes a few milliseconds on a large
// heap; any thread.
void give_back_free_memory();

}  // namespace brix::platform
