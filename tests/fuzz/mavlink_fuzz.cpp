// libFuzzer target: arbitrary bytes as a stream from the flight controller (or a WebSocket
// client) through the frame parser and the stream splitter, in chunks, and as the payload of an
// encoded frame. A crash, leak, undefined behaviour, a buffer past its bound or a malformed
// frame is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/mavlink_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!brix::fuzz::mavlink_keeps_contract({data, size})) std::abort();
    return 0;
}
