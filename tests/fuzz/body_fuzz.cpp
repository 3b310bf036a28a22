// libFuzzer target: arbitrary bytes as a JSON request body under every content encoding,
// through decoding, the limits and the JSON parser. A crash, leak, undefined behaviour or a
// decoded body past its limit is a finding; a refusal is the expected answer to most inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/body_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!brix::fuzz::read_body_both_ways(brix::fuzz::body_request({data, size}))) std::abort();
    return 0;
}
