// libFuzzer target: arbitrary bytes through recognition, decoding, fitting and encoding of an
// uploaded logo. Any crash, out-of-bounds access, leak or undefined behaviour is a finding; a
// refusal is the expected answer to almost every input.
#include <cstddef>
#include <cstdint>

#include "services/branding/logo_processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto logo = brix::branding::process_logo({data, size});
    (void)logo;
    return 0;
}
