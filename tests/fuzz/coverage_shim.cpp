// Coverage feedback for libFuzzer from g++-built code. g++ instruments with
// -fsanitize-coverage=trace-pc only, whose callback this libFuzzer no longer implements, so the
// callback here hashes each call site into a table of 8-bit counters that libFuzzer reads as
// its coverage. This file itself must be built without the instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 16;
std::uint8_t counters[kSlots];

struct RegisterCounters {
    RegisterCounters() { __sanitizer_cov_8bit_counters_init(counters, counters + kSlots); }
} register_counters;

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++counters[(pc ^ (pc >> 16)) & (kSlots - 1)];
}
