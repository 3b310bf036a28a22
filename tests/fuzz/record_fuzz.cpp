// libFuzzer target: arbitrary bytes as the JSON bodies routes read into records (a nested
// record, one with defaults and numbers of every width, two of optional texts). A crash, leak,
// undefined behaviour, an exception or a record that does not survive a round trip is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/record_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!brix::fuzz::read_records({data, size})) std::abort();
    return 0;
}
