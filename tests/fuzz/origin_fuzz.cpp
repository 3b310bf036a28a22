// libFuzzer target: arbitrary bytes as an Origin (or Referer) and a Host header, through the
// splits and comparisons of http/origin that every browser check stands on. A crash, undefined
// behaviour, a read past the header or a broken contract is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/origin_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!brix::fuzz::check_origin({data, size})) std::abort();
    return 0;
}
