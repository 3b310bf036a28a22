// libFuzzer target: arbitrary bytes as a published update manifest, through the envelope
// reader, the signature check and the acceptance rules. A crash, leak, undefined behaviour or a
// broken round trip is a finding; a refusal is the answer to most inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/manifest_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!brix::fuzz::check_manifest({data, size})) std::abort();
    return 0;
}
