// Cost of running one short helper program through the runner.
#include <benchmark/benchmark.h>

#include "process/run_with_timeout.hpp"

namespace {

void BM_RunTrue(benchmark::State& state) {
    const brix::services::Command command{"true", {}, std::nullopt, brix::services::Command::Stdin::kNull};
    for (auto _ : state) {
        auto result = brix::services::run_with_timeout(command, std::chrono::seconds(10));
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
