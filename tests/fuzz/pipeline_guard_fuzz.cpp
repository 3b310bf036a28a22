// libFuzzer target: token streams of element and property words, paths, URIs, options, quotes
// and look-alike characters through the custom-pipeline guard. An admitted pipeline that holds
// an option, a URI element, an element off the list or a file property outside the HLS
// directory is a finding, as are a crash, a leak and undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/pipeline_guard_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!brix::fuzz::guard_holds({data, size})) std::abort();
    return 0;
}
