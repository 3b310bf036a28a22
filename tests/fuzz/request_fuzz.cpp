// libFuzzer target: arbitrary bytes as what a client sends on one connection, through the
// request reader (head, chunked framing, limits, target split) and the request gate's decision
// on each head. A crash, leak, undefined behaviour or a broken reader contract is a finding; a
// refusal is the expected answer to most inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/request_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!brix::fuzz::read_connection({data, size})) std::abort();
    return 0;
}
