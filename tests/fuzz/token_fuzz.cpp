// libFuzzer target: arbitrary bytes through the session-token and stream-token decoders, as
// presented and behind a valid signature. A crash, leak, undefined behaviour or a decoded token
// that does not survive a round trip is a finding; a refusal is the answer to most inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/token_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!brix::fuzz::decode_tokens({data, size})) std::abort();
    return 0;
}
